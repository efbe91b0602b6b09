"""The admin and inspection interface: JSON under /admin/, for loopback
clients that show the server's admin token, as the header
"X-Admin-Token: TOKEN" or "Authorization: Bearer TOKEN". The server makes a
new token on every start and writes it to its token file (DATA/admin-token,
readable by the server's owner only): the interface hands out passwords and
everyone's stored files, and loopback alone admits every local user.

    GET    /admin/status
    GET    /admin/config                 POST a JSON object of changes
    GET    /admin/accounts               POST an account (added or replaced)
    DELETE /admin/accounts?user=U
    GET    /admin/commands               POST {"user": U, "command": C}
    DELETE /admin/commands               (all, queued and recorded)
    GET    /admin/faults                 POST a fault (see faults.py)
    DELETE /admin/faults[?id=N]          (one, or all)
    GET    /admin/files[?user=U]         the stored versions, per account and path
    GET    /admin/download?user=U&path=P[&version=N]   the bytes of a version
                                         (the latest without "version")
    GET    /admin/uploads                unfinished uploads
    GET    /admin/errors                 error reports
    GET    /admin/requests[?since=SEQ]   the latest requests, as read
    DELETE /admin/requests
"""

import hmac
import json
import urllib.parse

from .accounts import AccountError
from .faults import FaultError


class AdminError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _json(value, status=200):
    return status, "application/json", (json.dumps(value, indent=1, sort_keys=True) + "\n").encode("ascii")


class Admin:
    def __init__(self, app):
        self.app = app

    def authorized(self, headers):
        presented = headers.get("X-Admin-Token")
        if presented is None:
            scheme, _, presented = (headers.get("Authorization") or "").strip().partition(" ")
            if scheme.lower() != "bearer":
                presented = ""
        # Compared as bytes: compare_digest refuses non-ASCII text, and a
        # header may carry any byte.
        return hmac.compare_digest(presented.strip().encode("utf-8", "surrogateescape"),
                                   self.app.admin_token.encode("ascii"))

    def handle(self, method, path, query, body, headers):
        """(status, content type, body bytes or (length, iterable of bytes)).
        Nothing is looked at or done without the admin token in `headers`."""
        if not self.authorized(headers):
            return _json({"error": "the admin interface needs the token in %s, sent as the header "
                                   "X-Admin-Token" % self.app.admin_token_path}, 403)
        params = {k: v[-1] for k, v in urllib.parse.parse_qs(
            query, keep_blank_values=True, encoding="utf-8", errors="surrogateescape").items()}
        name = path[len("/admin"):].strip("/") or "status"
        handler = getattr(self, "%s_%s" % (method.lower(), name), None)
        try:
            if handler is None:
                raise AdminError(404 if not any(hasattr(self, m + "_" + name) for m in ("get", "post", "delete"))
                                 else 405, "no %s /admin/%s" % (method, name))
            document = None
            if method == "POST":
                try:
                    document = json.loads(body.decode("utf-8") or "null")
                except ValueError as error:
                    raise AdminError(400, "the body is not JSON: %s" % error)
            result = handler(params, document) if method == "POST" else handler(params)
            return result if isinstance(result, tuple) else _json(result)
        except AdminError as error:
            return _json({"error": str(error)}, error.status)
        except (AccountError, FaultError, ValueError, TypeError) as error:
            return _json({"error": str(error)}, 400)

    # -- server

    def get_status(self, params):
        app = self.app
        return {"port": app.port, "ca": app.certs.ca_path, "data": app.data_dir, "accounts_file": app.accounts.path,
                "admin_token_file": app.admin_token_path,
                "config": app.config.to_json(), "accounts": len(app.accounts.list()),
                "uploads": len(app.storage.uploads),
                "connections_accepted": getattr(app, "connections_accepted", 0),
                "last_request": app.log.last_seq()}

    def get_config(self, params):
        return self.app.config.to_json()

    def post_config(self, params, document):
        if not isinstance(document, dict):
            raise AdminError(400, "expected an object of settings")
        self.app.config.update(document)
        return self.app.config.to_json()

    # -- accounts and commands

    def get_accounts(self, params):
        return {"accounts": self.app.accounts.list()}

    def post_accounts(self, params, document):
        return self.app.accounts.put(document)

    def delete_accounts(self, params):
        if not self.app.accounts.delete(params.get("user", "")):
            raise AdminError(404, "no such account")
        return {"deleted": params["user"]}

    def get_commands(self, params):
        return self.app.commands.snapshot()

    def post_commands(self, params, document):
        if not isinstance(document, dict) or not isinstance(document.get("user"), str):
            raise AdminError(400, "expected {\"user\": ..., \"command\": ...}")
        self.app.commands.queue(document["user"], document.get("command"))
        return self.app.commands.snapshot()

    def delete_commands(self, params):
        self.app.commands.clear()
        return self.app.commands.snapshot()

    # -- faults

    def get_faults(self, params):
        return {"faults": self.app.faults.list()}

    def post_faults(self, params, document):
        return self.app.faults.add(document)

    def delete_faults(self, params):
        fault_id = params.get("id")
        if fault_id is not None and not fault_id.isdigit():
            raise AdminError(400, "id is a number")
        return {"removed": self.app.faults.remove(int(fault_id) if fault_id is not None else None)}

    # -- what is stored

    def get_files(self, params):
        storage = self.app.storage
        with storage.lock:
            users = [params["user"]] if "user" in params else sorted(storage.versions)
            return {"users": {u: {p: [dict(v) for v in vs] for p, vs in storage.versions.get(u, {}).items()}
                              for u in users}}

    def get_download(self, params):
        storage = self.app.storage
        with storage.lock:
            versions = storage.versions.get(params.get("user", ""), {}).get(params.get("path", ""))
            if not versions:
                raise AdminError(404, "no such file")
            wanted = params.get("version")
            if wanted is None:
                version = versions[-1]
            else:
                matching = [v for v in versions if str(v["version"]) == wanted]
                if not matching:
                    raise AdminError(404, "no version %s of this file" % wanted)
                version = matching[0]
        return 200, "application/octet-stream", (version["size"], storage.open_version(version))

    def get_uploads(self, params):
        with self.app.storage.lock:
            return {"uploads": [u.to_json() for u in self.app.storage.uploads.values()]}

    def get_errors(self, params):
        return {"errors": self.app.storage.error_reports()}

    def get_requests(self, params):
        since = params.get("since", "0")
        return {"requests": self.app.log.since(int(since) if since.isdigit() else 0)}

    def delete_requests(self, params):
        self.app.log.clear()
        return {"requests": []}
