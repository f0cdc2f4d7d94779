#!/usr/bin/env python3
"""The setup guide in a real browser (headless Chromium):
    check-setup-guide.py Setup.html OUT_FOLDER LABELS_COMMAND...
It must parse into a page without script whose every link and anchor resolves, name the
window's controls only by labels that LABELS_COMMAND prints (one a line, from the window's
own tables), and render readable in light and in dark mode; the screenshots stay in
OUT_FOLDER. Bold text is a control of the window (class "ui") or a part of Windows (class
"windows"); nothing else is bold."""
import html.parser
import pathlib
import subprocess
import sys
import urllib.parse

page = pathlib.Path(sys.argv[1]).resolve()
out = pathlib.Path(sys.argv[2])
labels = set(subprocess.run(sys.argv[3:], capture_output=True, check=True).stdout.decode("utf-8").splitlines())
out.mkdir(parents=True, exist_ok=True)
chromium = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars"]


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.scripts = set(), [], 0
        self.controls, self.plain_bold = [], []
        self.open = []  # (tag, what its text is collected as, text so far) of the open elements

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        kind = "ui" if "ui" in classes else "windows" if "windows" in classes else \
            "bold" if tag in ("b", "strong") else None
        self.open.append([tag, kind, ""])
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "name" in attrs:
            self.ids.add(attrs["name"])
        if tag == "script" or any(name.startswith("on") for name in attrs):
            self.scripts += 1
        for name in ("href", "src"):
            if name in attrs:
                self.links.append(attrs[name])

    def handle_data(self, data):
        for element in self.open:
            element[2] += data

    def handle_endtag(self, tag):
        while self.open:
            name, kind, text = self.open.pop()
            text = " ".join(text.split())
            if kind == "ui":
                self.controls.append(text)
            elif kind == "bold":
                self.plain_bold.append(text)
            if name == tag:
                break


def run(args):
    return subprocess.run(chromium + args + [page.as_uri()], capture_output=True, text=True, check=True).stdout


failures = []
dom = Page()
dom.feed(run(["--dump-dom"]))  # the document as the browser built it
if dom.scripts:
    failures.append("the page carries script")
if len(dom.ids) < 3:
    failures.append("the browser found almost no content")
if len(labels) < 20:
    failures.append(f"the window's labels came back nearly empty: {sorted(labels)}")
if len(dom.controls) < 20:
    failures.append(f"the guide names almost no control: {dom.controls}")
for name in sorted(set(dom.controls) - labels):
    failures.append(f"the window shows no control named \"{name}\"")
for text in dom.plain_bold:
    failures.append(f"bold text that is neither a control nor a part of Windows: \"{text}\"")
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
    run(extra + ["--window-size=900,7000", f"--screenshot={shot}"])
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
