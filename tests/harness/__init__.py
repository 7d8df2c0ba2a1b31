"""The test harness, a package on PYTHONPATH (the tests/ folder): `desktop` runs the real program on
its own X server and listens to it through a private sound server; `browser` serves the page and
drives headless Chromium through the DevTools protocol."""
