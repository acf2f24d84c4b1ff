#!/usr/bin/python3
"""Checks the package's copyright file as Debian's machine-readable format reads it.

Usage: check_copyright.py <copyright file> <frontend folder> <page build folder>

Every paragraph must parse (python3-debian, strict), every Files paragraph must carry its
copyright and a licence whose text is given, and the file must list what is compiled into the
program under other licences: the header-only C++ libraries, every production dependency of the
page, and the package of every font file the page carries, under the SIL OFL 1.1 with its text.
Prints each fault and exits 1 when there is one.
"""
import json
import pathlib
import re
import sys

from debian.copyright import Copyright

copyright_path, frontend, page = (pathlib.Path(arg) for arg in sys.argv[1:4])
faults = []

with open(copyright_path, encoding="utf-8") as stream:
    document = Copyright(stream, strict=True)

standalone = {paragraph.license.synopsis: paragraph.license.text for paragraph in document.all_license_paragraphs()}
covered = {}  # Files pattern -> its licence's name and text
for paragraph in document.all_files_paragraphs():
    pattern = " ".join(paragraph.files)
    if not paragraph.copyright or not paragraph.copyright.strip():
        faults.append(f"{pattern}: no copyright holder")
    synopsis = paragraph.license.synopsis if paragraph.license else ""
    text = paragraph.license.text if paragraph.license and paragraph.license.text else standalone.get(synopsis, "")
    if not synopsis or not text.strip():
        faults.append(f"{pattern}: licence '{synopsis}' without its text")
    for one in paragraph.files:
        covered[one] = (synopsis, text)

for library in ("usr/include/nlohmann/*", "usr/include/date/*"):
    if library not in covered:
        faults.append(f"{library} is compiled into the program but not listed")

manifest = json.loads((frontend / "package.json").read_text(encoding="utf-8"))
for name in sorted(manifest.get("dependencies", {})):
    if f"frontend/node_modules/{name}/*" not in covered:
        faults.append(f"the page's npm package {name} is not listed")

# A font file of the page build is "<name>-<build tag>.woff2"; its package ships "<name>.woff2".
for font in sorted(page.glob("assets/*.woff2")):
    original = re.sub(r"-[A-Za-z0-9_-]{8}\.woff2$", ".woff2", font.name)
    owners = sorted(frontend.glob(f"node_modules/@fontsource*/*/files/{original}"))
    if not owners:
        faults.append(f"font {font.name}: no npm package ships {original}")
        continue
    package = owners[0].parent.parent.relative_to(frontend / "node_modules").as_posix()
    synopsis, text = covered.get(f"frontend/node_modules/{package}/*", ("", ""))
    if synopsis != "OFL-1.1" or "SIL OPEN FONT LICENSE Version 1.1" not in text:
        faults.append(f"font {font.name} ({package}): not listed under OFL-1.1 with its text (found '{synopsis}')")

for fault in faults:
    print(f"copyright: {fault}")
print(f"copyright: {len(covered)} Files patterns, {len(faults)} fault(s)")
sys.exit(1 if faults else 0)
