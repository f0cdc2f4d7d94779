#!/usr/bin/env python3
"""The setup guide in a real browser (headless Chromium):
    check-setup-guide.py Setup.html OUT_FOLDER LABELS_COMMAND...
It must parse into a page without script whose every link and anchor resolves, name the
window's controls only by labels that LABELS_COMMAND prints (one a line, from the window's
own tables), render readable in light and in dark mode, and keep to the window's width at
narrow widths (nothing outside a code block runs past its section); the screenshots stay in
OUT_FOLDER. Bold text is a control of the window (class "ui") or a part of Windows (class
"windows"); nothing else is bold."""
import html
import html.parser
import json
import pathlib
import subprocess
import sys
import urllib.parse

page = pathlib.Path(sys.argv[1]).resolve()
out = pathlib.Path(sys.argv[2]).resolve()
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


def run(args, target=page):
    return subprocess.run(chromium + args + [target.as_uri()], capture_output=True, text=True, check=True).stdout


# Headless Chromium lays a page out at least 500 px wide, whatever the window size, so the
# narrow widths are frames of that width in a page of their own. The copy of the guide in
# the frame carries a script that lists every element reaching past its section's content
# box (a code block scrolls by itself and is left out), the page's own width against the
# frame's and its height, and hands them to the outer page, which the browser then prints.
PROBE = """<script>
window.addEventListener("load", () => {
  const root = document.documentElement, found = [];
  if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth} px wide in ${root.clientWidth}`);
  for (const e of document.querySelectorAll("main *")) {
    const box = e.closest("section, nav");
    if (!box || e === box || e.closest("pre")) continue;
    const style = getComputedStyle(box), edge = box.getBoundingClientRect().right
      - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
    const right = e.getBoundingClientRect().right;
    if (right > edge + 0.5)
      found.push(`${e.tagName.toLowerCase()} "${e.textContent.trim().replace(/\\s+/g, " ").slice(0, 50)}" in #${box.id || box.tagName.toLowerCase()} ends at ${Math.round(right)} px, its section's content at ${Math.round(edge)}`);
  }
  parent.postMessage(JSON.stringify({width: root.clientWidth, height: root.scrollHeight, found}), "*");
});
</script>"""
FRAME = """<!DOCTYPE html><html><body style="margin:0">
<iframe src="{src}" style="border:0;width:{width}px;height:{height}px"></iframe>
<script>addEventListener("message", e => {{
  const out = document.createElement("div"); out.id = "overflow-probe"; out.textContent = e.data;
  document.body.appendChild(out); }});</script></body></html>"""


# The screenshots' heights, which the whole guide must fit in (checked below).
SHOT_HEIGHT, NARROW_HEIGHT = 12000, 24000
heights = {}


def framed(name, src, width, height):
    frame = out / name
    frame.write_text(FRAME.format(src=src, width=width, height=height), encoding="utf-8")
    return frame


def overflow(width):
    probe = out / "Setup-probe.html"
    probe.write_text(page.read_text(encoding="utf-8").replace("</body>", PROBE + "</body>"), encoding="utf-8")
    frame = framed("Setup-probe-frame.html", probe.name, width, 900)
    dump = run(["--window-size=900,900", "--virtual-time-budget=5000", "--dump-dom"], frame)
    probe.unlink()
    frame.unlink()
    start = dump.find('<div id="overflow-probe">')
    if start < 0:
        return [f"the layout probe did not run at {width} px"]
    text = dump[start + len('<div id="overflow-probe">'):dump.index("</div>", start)]
    result = json.loads(html.unescape(text))
    if result["width"] != width:
        return [f"the layout probe ran {result['width']} px wide instead of {width}"]
    heights[width] = result["height"]
    return [f"at {width} px: {line}" for line in result["found"]]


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
    run(extra + [f"--window-size=900,{SHOT_HEIGHT}", f"--screenshot={shot}"])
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

# Narrow windows (a phone-sized one, a window snapped to a third of a small screen) and the
# widths of the screenshots, which must show the whole guide.
for width in (320, 360, 400, 560, 900):
    failures += overflow(width)
for width, height in ((900, SHOT_HEIGHT), (360, NARROW_HEIGHT)):
    if heights.get(width, 0) > height:
        failures.append(f"the guide is {heights[width]} px long at {width} px, its screenshot only {height}")
print("the guide's height at each width:", heights)
# A picture of the guide 360 px wide, for a reader to look at.
shot = out / "Setup-narrow.png"
if shot.exists():
    shot.unlink()
frame = framed("Setup-narrow-frame.html", page.as_uri(), 360, NARROW_HEIGHT)
run([f"--window-size=600,{NARROW_HEIGHT}", f"--screenshot={shot}"], frame)
frame.unlink()
if shot.exists():
    subprocess.run(["convert", str(shot), "-crop", f"360x{NARROW_HEIGHT}+0+0", "+repage", "-trim", str(shot)],
                   check=True)
else:
    failures.append("no narrow screenshot")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
