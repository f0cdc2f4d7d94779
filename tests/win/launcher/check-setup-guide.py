#!/usr/bin/env python3
"""The setup guide in a real browser (headless Chromium):
    check-setup-guide.py Setup.html OUT_FOLDER
It must parse into a page without script whose every link and anchor resolves, and render
readable in light and in dark mode; the screenshots stay in OUT_FOLDER."""
import html.parser
import pathlib
import subprocess
import sys
import urllib.parse

page = pathlib.Path(sys.argv[1]).resolve()
out = pathlib.Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)
chromium = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars"]


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.scripts = set(), [], 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "name" in attrs:
            self.ids.add(attrs["name"])
        if tag == "script" or any(name.startswith("on") for name in attrs):
            self.scripts += 1
        for name in ("href", "src"):
            if name in attrs:
                self.links.append(attrs[name])


def run(args):
    return subprocess.run(chromium + args + [page.as_uri()], capture_output=True, text=True, check=True).stdout


failures = []
dom = Page()
dom.feed(run(["--dump-dom"]))  # the document as the browser built it
if dom.scripts:
    failures.append("the page carries script")
if len(dom.ids) < 3:
    failures.append("the browser found almost no content")
for link in dom.links:
    target = urllib.parse.urlparse(link)
    if target.scheme or target.netloc:
        failures.append(f"link out of the package: {link}")
    elif target.path and not (page.parent / urllib.parse.unquote(target.path)).exists():
        failures.append(f"link to a missing file: {link}")
    elif target.fragment and target.fragment not in dom.ids:
        failures.append(f"anchor without a target: {link}")

# Mean brightness of each rendering: a light page in light mode, a dark one in dark mode.
for mode, extra, test in (("light", [], lambda m: m > 0.75), ("dark", ["--force-dark-mode"], lambda m: m < 0.3)):
    shot = out / f"Setup-{mode}.png"
    if shot.exists():
        shot.unlink()
    run(extra + ["--window-size=900,3200", f"--screenshot={shot}"])
    if not shot.exists():
        failures.append(f"no {mode} screenshot")
        continue
    mean = float(subprocess.run(["convert", str(shot), "-format", "%[fx:mean]", "info:"],
                                capture_output=True, text=True, check=True).stdout)
    colours = int(subprocess.run(["identify", "-format", "%k", str(shot)], capture_output=True, text=True,
                                 check=True).stdout)
    print(f"{mode}: mean brightness {mean:.2f}, {colours} colours, {shot}")
    if not test(mean):
        failures.append(f"{mode} mode renders with mean brightness {mean:.2f}")
    if colours < 50:
        failures.append(f"{mode} rendering looks empty ({colours} colours)")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
