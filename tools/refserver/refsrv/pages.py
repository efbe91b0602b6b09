"""The plain pages of the application host: the connectivity check and the
results page that shows an account's versions of a file."""

import html

from . import wire

CHECKCONN = b"<html><body>OK</body></html>\n"


def results_page(query, storage, accounts):
    """(status, html bytes) for /s/results.php?u=USER&p=PASSWORD&q=PATH.
    User and password come as the engine writes them (not encoded); the path
    is URL-encoded."""
    try:
        fields, _ = wire.parse_urlencoded(query.encode("utf-8", "surrogateescape") + b"\0", known=("u", "p", "q"))
    except wire.BodyError:
        fields = {}
    user, password = fields.get("u", ""), fields.get("p", "")
    problem = accounts.problem(user, password)
    if problem == "password_not_valid" or problem == "account_not_existant":
        user, password = wire.url_decode(user), wire.url_decode(password)
        problem = accounts.problem(user, password)
    if problem in ("password_not_valid", "account_not_existant"):
        return 403, _page("Results", "<p>Unknown account or wrong password.</p>")
    wanted = wire.url_decode(fields.get("q", ""))
    with storage.lock:
        paths = storage.versions.get(user, {})
        if wanted:
            versions = list(paths.get(wanted, []))
            rows = "".join(
                "<tr><td>%d</td><td>%d</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td></tr>" % (
                    v["version"], v["size"], html.escape(v["lm"]), v["cs"], len(v["segments"]),
                    html.escape(v["received"]))
                for v in reversed(versions))
            body = ("<h2>%s</h2>" % html.escape(_shown(wanted)) +
                    ("<table><tr><th>version</th><th>size</th><th>last modified</th><th>checksum</th>"
                     "<th>segments</th><th>received</th></tr>%s</table>" % rows
                     if versions else "<p>No backup of this file.</p>"))
        else:
            rows = "".join(
                "<tr><td>%s</td><td>%d</td><td>%d</td><td>%s</td></tr>" % (
                    html.escape(_shown(path)), len(vs), vs[-1]["size"], html.escape(vs[-1]["received"]))
                for path, vs in sorted(paths.items()))
            body = ("<table><tr><th>file</th><th>versions</th><th>size</th><th>last received</th></tr>%s</table>"
                    % rows if rows else "<p>No files.</p>")
    return 200, _page("Results for %s" % user, body)


def _shown(path):
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def _page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>\n" % (html.escape(title), html.escape(title), body)).encode("utf-8")
