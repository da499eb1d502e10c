"""The help pages in every language are well-formed, link only to anchors
they have, and cover the same sections in the same order, so that a page of
one language never lacks what the other explains."""

import html.parser
import pathlib
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = []
        self.links = []
        self.open = []
        self.errors = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.append(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag not in ("meta", "br", "img", "link"):
            self.open.append(tag)

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.errors.append(f"</{tag}> closes <{self.open[-1] if self.open else None}>")
        else:
            self.open.pop()


def main(folder):
    pages = sorted(pathlib.Path(folder).glob("lockmere-*.html"))
    names = [p.name for p in pages]
    if "lockmere-en-us.html" not in names or "lockmere-de-de.html" not in names:
        print(f"FAIL: help pages missing: {names}")
        return 1
    sections = {}
    status = 0
    for path in pages:
        page = Page()
        page.feed(path.read_text(encoding="utf-8"))
        page.close()
        for error in page.errors + ([f"unclosed {page.open}"] if page.open else []):
            print(f"FAIL: {path.name}: {error}")
            status = 1
        for link in page.links:
            if link.startswith("#") and link[1:] not in page.ids:
                print(f"FAIL: {path.name}: link to missing anchor {link}")
                status = 1
        sections[path.name] = page.ids
    first = sections[names[0]]
    for name, ids in sections.items():
        if ids != first:
            print(f"FAIL: {name} has sections {ids}, {names[0]} has {first}")
            status = 1
    if status == 0:
        print(f"help pages: {len(pages)} pages agree")
    return status


sys.exit(main(sys.argv[1]))
