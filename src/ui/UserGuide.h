// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// The user guide, as the build writes it (one HTML page with its
// screenshots): installed with the documentation, or in the build tree
// beside the programs.
namespace UserGuide {

// The guide's page that belongs to this program; empty when there is none.
QString location();
// Opens the guide in the desktop's web browser. When none answers, or the
// guide is not there (a system that leaves out documentation), the user is
// told where it is or where to read it instead.
void open(QWidget* parent);

} // namespace UserGuide
