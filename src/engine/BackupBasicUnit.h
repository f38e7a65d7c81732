#pragma once

#include "engine/BackupUnit.h"

// The unit of the copy styles: add, synchronize, switch back and update.
class BackupBasicUnit : public BackupUnit {
    Q_OBJECT
public:
    using BackupUnit::BackupUnit;
};
