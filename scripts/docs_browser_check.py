"""Opens every page of the built documentation in headless Chromium and checks it.

    python scripts/docs_browser_check.py build/docs/html [--screenshots build/docs/screenshots]

For each page: it loads with a title and a main text, without a script error, a console error, a
failed request or a request that leaves the machine (the site must work offline); every link into
the site names a page that exists and, with a #fragment, an anchor on that page. Then the search:
a query for a word the site uses lists results. Screenshots of the landing page and of a tutorial
are kept. The pages are served over HTTP on the loopback interface (Sphinx's search loads its index
by script, as on a real site). Chromium is the system's (Debian's `chromium`), driven by Playwright.
Exits 1 and names every fault when anything fails.
"""

from __future__ import annotations

import argparse
import functools
import html.parser
import http.server
import os
import shutil
import sys
import threading
import time
import urllib.parse
from pathlib import Path

SEARCH_WORD = "relaxation"  # a word every part of the site uses
SCREENSHOTS = {"landing.png": "index.html", "tutorial-bell-npa.png": "tutorials/bell-npa.html"}


class _Anchors(html.parser.HTMLParser):
    """The ids and names of the elements of one page."""

    def __init__(self) -> None:
        super().__init__()
        self.anchors: set[str] = set()

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        for key, value in attrs:
            if key in ("id", "name") and value:
                self.anchors.add(value)


@functools.cache
def _anchors(path: Path) -> frozenset[str]:
    parser = _Anchors()
    parser.feed(path.read_text(encoding="utf-8"))
    return frozenset(parser.anchors)


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args: object) -> None:
        pass


class _Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request: object, client_address: object) -> None:
        pass  # the browser closing a connection early (a navigation) is no fault of the site


def _serve(root: Path) -> tuple[_Server, str]:
    handler = functools.partial(_QuietHandler, directory=str(root))
    server = _Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def _chromium() -> str:
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and (path := shutil.which(name)):
            return path
    sys.exit("no Chromium found: install Debian's chromium (apt-get install chromium) or set CHROMIUM")


def _local_target(root: Path, base: str, url: str) -> tuple[Path, str] | None:
    """The file and fragment an in-site URL names, None for a URL outside the site."""
    if not url.startswith(base):
        return None
    parts = urllib.parse.urlsplit(url)
    relative = urllib.parse.unquote(parts.path[len(urllib.parse.urlsplit(base).path):])
    target = root / relative
    if relative == "" or relative.endswith("/"):
        target = target / "index.html"
    return target, urllib.parse.unquote(parts.fragment)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("html", type=Path, help="the built site (sphinx -b html output)")
    parser.add_argument("--screenshots", type=Path, default=None, help="where to keep the screenshots")
    arguments = parser.parse_args()
    root = arguments.html.resolve()
    screenshots = (arguments.screenshots or root.parent / "screenshots").resolve()
    screenshots.mkdir(parents=True, exist_ok=True)
    pages = sorted(p.relative_to(root).as_posix() for p in root.rglob("*.html")
                   if not p.relative_to(root).parts[0].startswith(("_", ".")))
    if "index.html" not in pages:
        print(f"no index.html under {root}", file=sys.stderr)
        return 1

    from playwright.sync_api import sync_playwright

    server, base = _serve(root)
    faults: list[str] = []
    links_checked = 0
    start = time.perf_counter()
    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=_chromium(), args=["--no-sandbox"])
        context = browser.new_context(viewport={"width": 1280, "height": 900})
        page = context.new_page()
        current: list[str] = [""]  # the page being checked, for the event handlers

        def outside(route: object) -> None:
            faults.append(f"{current[0]}: request leaves the machine: {route.request.url}")  # type: ignore[attr-defined]
            route.abort()  # type: ignore[attr-defined]

        page.route(lambda url: not url.startswith(base) and not url.startswith(("data:", "about:")), outside)
        page.on("console", lambda message: message.type == "error" and faults.append(
            f"{current[0]}: console error: {message.text}"))
        page.on("pageerror", lambda error: faults.append(f"{current[0]}: script error: {error}"))
        page.on("response", lambda response: response.status >= 400 and faults.append(
            f"{current[0]}: HTTP {response.status} for {response.url}"))

        for name in pages:
            current[0] = name
            page.goto(base + name, wait_until="load")
            title = page.title().strip()
            if not title or "404" in title:
                faults.append(f"{name}: no title ({title!r})")
            main_text = page.locator("article[role=main]").first
            if name != "search.html" and (main_text.count() == 0 or len(main_text.inner_text().strip()) < 20):
                faults.append(f"{name}: the main content is missing or empty")
            for href in page.eval_on_selector_all("a[href]", "links => links.map(a => a.href)"):
                target = _local_target(root, base, href)
                if target is None:
                    continue
                links_checked += 1
                path, fragment = target
                if not path.is_file():
                    faults.append(f"{name}: broken link {href} (no {path.relative_to(root)})")
                elif fragment and path.suffix == ".html" and fragment not in _anchors(path):
                    faults.append(f"{name}: broken link {href} (no anchor #{fragment})")
            for shot, shot_page in SCREENSHOTS.items():
                if name == shot_page:
                    page.screenshot(path=str(screenshots / shot), full_page=False)

        current[0] = "search.html"
        page.goto(f"{base}search.html?q={SEARCH_WORD}", wait_until="load")
        results = page.locator("#search-results ul.search li")
        try:
            results.first.wait_for(state="attached", timeout=30000)
        except Exception:
            faults.append(f"search.html: no results for {SEARCH_WORD!r}")
        found = results.count()
        page.screenshot(path=str(screenshots / "search.png"))
        browser.close()
    server.shutdown()

    elapsed = time.perf_counter() - start
    print(f"browser check: {len(pages)} pages, {links_checked} internal links, search for {SEARCH_WORD!r}: "
          f"{found} results, {elapsed:.1f} s; screenshots in {screenshots}")
    for fault in faults:
        print("  FAULT", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
