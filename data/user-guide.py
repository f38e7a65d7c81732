#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the user guide as one HTML page with the screenshots it shows.
usage: user-guide.py GUIDE.md SCREENSHOTS_FOLDER OUTPUT_FOLDER"""
import html
import os
import re
import shutil
import sys

import markdown

guide, screenshots, output = sys.argv[1:4]
with open(guide, encoding="utf-8") as source:
    text = source.read()
body = markdown.markdown(text, extensions=["tables", "toc", "fenced_code"])
title = html.escape(text.splitlines()[0].lstrip("# ").strip())
page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em; line-height: 1.5; }}
img {{ max-width: 100%; border: 1px solid #ccc; }}
table {{ border-collapse: collapse; }}
td, th {{ border: 1px solid #ccc; padding: 0.3em 0.6em; vertical-align: top; text-align: left; }}
code, pre {{ background: #f4f4f4; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""
os.makedirs(os.path.join(output, "screenshots"), exist_ok=True)
with open(os.path.join(output, "index.html"), "w", encoding="utf-8") as out:
    out.write(page)
# Only the screenshots the guide shows go with it.
for name in sorted(set(re.findall(r"\(screenshots/([^)\s]+\.png)\)", text))):
    shutil.copyfile(os.path.join(screenshots, name), os.path.join(output, "screenshots", name))
