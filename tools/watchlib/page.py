# SPDX-License-Identifier: MIT
"""One self-contained HTML page to step through a watched run.

render(title, steps) takes the steps in order, each a dict with "heading"
("Step 3: after line 12"), "text" (its block of the storyboard) and "svg"
(its picture, an SVG document), and returns the page: one step at a time,
its picture beside its text, with First, Previous, Next and Last buttons, a
slider, the left and right arrow keys, and the step in the URL's fragment
(page.html#3 opens at step 3, its heading and the buttons in view).
Without JavaScript every step is shown, one after another. The page loads
nothing: its style, script and pictures are inside it, and its
Content-Security-Policy forbids any request.
tools/watch --page FILE writes it.
"""

import html
import re

HEADING = re.compile(r"^Step (\d+): ")

STYLE = """
body { font-family: "DejaVu Sans", Verdana, sans-serif; color: #222; margin: 1em 2em; }
.step { margin: 0 0 2em; }
/* hidden hides, whatever display the layout below gives. */
[hidden] { display: none !important; }
.step h2 { font-size: 1.2em; }
.step .picture svg { max-width: 100%; height: auto; }
/* The step's heading is the section's, above its picture. */
.step .picture .heading { display: none; }
.step pre { font-family: "DejaVu Sans Mono", monospace; font-size: 0.9em; }
nav { position: sticky; top: 0; background: #fff; padding: 0.5em 0; margin: 0 0 1em; }
nav button { font-size: 1em; padding: 0.3em 1em; }
#status { display: inline-block; margin-left: 1em; }
@media (min-width: 1200px) {
  .step { display: flex; flex-wrap: wrap; gap: 0 2em; align-items: flex-start; }
  .step h2 { flex-basis: 100%; }
}
"""

# Run once the page is read; without it the page shows every step.
SCRIPT = """
(function () {
  var steps = Array.prototype.slice.call(document.querySelectorAll(".step"));
  var numbers = steps.map(function (s) { return s.getAttribute("data-step"); });
  // Without their ids the browser finds no section to scroll to, which it
  // would do after this script has run: the page stays at its top, the
  // heading and the buttons in view. (Without JavaScript, #N scrolls to step N.)
  steps.forEach(function (s) { s.removeAttribute("id"); });
  history.scrollRestoration = "manual";
  var first = document.getElementById("first");
  var previous = document.getElementById("previous");
  var next = document.getElementById("next");
  var last = document.getElementById("last");
  var slider = document.getElementById("slider");
  var status = document.getElementById("status");
  var current = 0;
  slider.max = String(steps.length - 1);
  function show(index, follow) {
    current = Math.max(0, Math.min(steps.length - 1, index));
    steps.forEach(function (s, i) { s.hidden = i !== current; });
    first.disabled = previous.disabled = current === 0;
    next.disabled = last.disabled = current === steps.length - 1;
    slider.value = String(current);
    // Steps are numbered from 0, as the storyboard numbers them.
    status.textContent = steps[current].querySelector("h2").textContent +
      " (of steps " + numbers[0] + " to " + numbers[steps.length - 1] + ")";
    if (follow && location.hash !== "#" + numbers[current]) {
      history.replaceState(null, "", "#" + numbers[current]);
    }
  }
  function fromFragment() {
    var index = numbers.indexOf(decodeURIComponent(location.hash.slice(1)));
    show(index < 0 ? 0 : index, false);
    // The fragment scrolled its section under the buttons: the top, with both, in view.
    window.scrollTo(0, 0);
  }
  first.addEventListener("click", function () { show(0, true); });
  previous.addEventListener("click", function () { show(current - 1, true); });
  next.addEventListener("click", function () { show(current + 1, true); });
  last.addEventListener("click", function () { show(steps.length - 1, true); });
  slider.addEventListener("input", function () { show(Number(slider.value), true); });
  document.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    // The slider steps by its own keys.
    if (event.target === slider) return;
    if (event.key === "ArrowLeft") show(current - 1, true);
    else if (event.key === "ArrowRight") show(current + 1, true);
    else return;
    event.preventDefault();
  });
  window.addEventListener("hashchange", fromFragment);
  document.querySelector("nav").hidden = false;
  fromFragment();
})();
"""


def number_of(heading, index):
    """The step's number, as its heading gives it, else its place."""
    match = HEADING.match(heading)
    return match.group(1) if match else str(index)


def inline_svg(svg, prefix, label):
    """svg without its prolog, its ids (and what refers to them) prefixed so
    that the pictures of several steps do not clash, named by its title."""
    start = svg.find("<svg")
    if start < 0:
        raise ValueError("not an SVG document")
    svg = svg[start:].strip()
    ids = set(re.findall(r'\sid="([^"]+)"', svg))

    def renamed(match):
        return match.group(1) + prefix + match.group(2) + match.group(3)

    if ids:
        names = "|".join(re.escape(i) for i in sorted(ids, key=len, reverse=True))
        pattern = r'(\sid="|url\(#|href="#)(%s)(["\)])' % names
        svg = re.sub(pattern, renamed, svg)
    # The title names the picture for those who cannot see it.
    title = re.search(r"<title(\s[^>]*)?>", svg)
    if title:
        svg = svg[:title.start()] + '<title id="%s">' % label + svg[title.end():]
        svg = svg.replace("<svg", '<svg role="img" aria-labelledby="%s"' % label, 1)
    return svg


def render(title, steps):
    """The page, as a string, for steps in order (see the module's note)."""
    sections = []
    for index, step in enumerate(steps):
        number = number_of(step["heading"], index)
        prefix = "step%s-" % number
        sections.append(
            '<section class="step" id="%s" data-step="%s" aria-labelledby="heading-%s">\n'
            '<h2 id="heading-%s">%s</h2>\n'
            '<div class="picture">%s</div>\n'
            "<pre>%s</pre>\n"
            "</section>"
            % (
                number,
                number,
                number,
                number,
                html.escape(step["heading"]),
                inline_svg(step["svg"], prefix, prefix + "title"),
                html.escape(step["text"].rstrip("\n")),
            )
        )
    return "\n".join(
        [
            "<!DOCTYPE html>",
            "<!-- SPDX-License-Identifier: MIT -->",
            "<!-- Written by tools/watchlib/page.py from one run under gdb. -->",
            '<html lang="en">',
            "<head>",
            '<meta charset="utf-8">',
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">",
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            "<title>%s</title>" % html.escape(title),
            "<style>%s</style>" % STYLE,
            "</head>",
            "<body>",
            "<h1>%s</h1>" % html.escape(title),
            '<nav aria-label="steps" hidden>',
            '<button type="button" id="first">First</button>',
            '<button type="button" id="previous">Previous</button>',
            '<button type="button" id="next">Next</button>',
            '<button type="button" id="last">Last</button>',
            '<input type="range" id="slider" min="0" max="0" value="0" aria-label="step">',
            '<span id="status" aria-live="polite"></span>',
            "<p>The left and right arrow keys step too.</p>",
            "</nav>",
            "<main>",
        ]
        + sections
        + ["</main>", "<script>%s</script>" % SCRIPT, "</body>", "</html>", ""]
    )
