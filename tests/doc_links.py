#!/usr/bin/python3
# Every relative link of the README and the pages in docs/ leads somewhere:
# to a file or folder of the source tree, and where it names a heading
# (page.md#heading, or #heading on the same page), to a heading of that page
# as a Markdown viewer names it. Links in code (fenced blocks, `spans`) are
# text, not links; links with a scheme (https:, mailto:) are not looked at.
#
#   doc_links.py <source dir>
import os
import re
import sys

source_dir = os.path.realpath(sys.argv[1])
pages = [os.path.join(source_dir, "README.md")]
docs = os.path.join(source_dir, "docs")
if os.path.isdir(docs):
    pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))

LINK = re.compile(r"\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """The page's lines outside fenced code, with code spans blanked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "``", line)


def heading_anchors(path):
    """The anchors of a page's headings as a viewer makes them: lower case,
    letters, digits, hyphens and underscores kept, blanks as hyphens, a
    repeated one numbered."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    seen, found = {}, set()
    fenced = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        heading = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


broken, links = [], 0
for page in pages:
    where = os.path.relpath(page, source_dir)
    with open(page, encoding="utf-8") as file:
        text = file.read()
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target = match.group(1)
            if SCHEME.match(target):
                continue
            links += 1
            path, _, fragment = target.partition("#")
            resolved = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
            if os.path.commonpath([resolved, source_dir]) != source_dir:
                broken.append(f"{where}:{number}: {target}: leads out of the source tree")
            elif not os.path.exists(resolved):
                broken.append(f"{where}:{number}: {target}: no such file")
            elif fragment and resolved.endswith(".md") and fragment not in heading_anchors(resolved):
                broken.append(f"{where}:{number}: {target}: {os.path.relpath(resolved, source_dir)} has no heading #{fragment}")

if links == 0:
    print(f"no relative link found in {len(pages)} page(s): is the README where it was?")
    sys.exit(1)
if broken:
    print("\n".join(broken))
    print(f"doc links: {len(broken)} of {links} relative links lead nowhere")
    sys.exit(1)
print(f"doc links: all {links} relative links of {len(pages)} pages lead to a file or heading that exists")
