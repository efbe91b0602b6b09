"""Accounts and the remote commands queued for them.

The accounts file is JSON:

    {"accounts": [{"user": "demo", "password": "demo", "state": "active"}]}

An account may also carry "domain_substring", sent in its login-check answers
in place of the server-wide one. States and what a request of the account is
answered:

    active    served
    expired   resp=2, reason=account_expired
    full      resp=2, reason=account_full
    disabled  resp=2 without a reason

An unknown user name gets reason=account_not_existant, a wrong password
reason=password_not_valid.
"""

import json
import os
import threading

from .storage import dump_json, make_folder, now_text, write_durably

STATES = {"active": None, "expired": "account_expired", "full": "account_full", "disabled": ""}
COMMANDS = ("start_backup", "stop_backup", "restart_backup")


class AccountError(ValueError):
    pass


def check_account_record(record):
    if not isinstance(record, dict):
        raise AccountError("an account is an object")
    for key in ("user", "password"):
        if not isinstance(record.get(key), str):
            raise AccountError("an account needs a %r text" % key)
    if not record["user"]:
        raise AccountError("empty user name")
    state = record.setdefault("state", "active")
    if state not in STATES:
        raise AccountError("unknown state %r (one of %s)" % (state, ", ".join(STATES)))
    substring = record.get("domain_substring")
    if substring is not None and not isinstance(substring, str):
        raise AccountError("domain_substring is a text")
    unknown = set(record) - {"user", "password", "state", "domain_substring"}
    if unknown:
        raise AccountError("unknown account keys: %s" % ", ".join(sorted(unknown)))
    return record


class Accounts:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        if not os.path.exists(path):
            make_folder(os.path.dirname(os.path.abspath(path)))
            write_durably(os.path.abspath(path), dump_json(
                {"accounts": [{"user": "demo", "password": "demo", "state": "active"}]}))
        with open(path, "rb") as f:
            document = json.load(f)
        self.accounts = {}
        for record in document.get("accounts", []):
            record = check_account_record(record)
            self.accounts[record["user"]] = record

    def _save(self):
        write_durably(os.path.abspath(self.path), dump_json({"accounts": list(self.accounts.values())}))

    def problem(self, user, password):
        """None when the account may be served; otherwise the reason to
        answer with resp=2 ("" for none)."""
        with self.lock:
            record = self.accounts.get(user)
            if record is None:
                return "account_not_existant"
            if record["password"] != password:
                return "password_not_valid"
            return STATES[record["state"]]

    def get(self, user):
        with self.lock:
            record = self.accounts.get(user)
            return dict(record) if record else None

    def list(self):
        with self.lock:
            return [dict(r) for r in self.accounts.values()]

    def put(self, record):
        if not isinstance(record, dict):
            raise AccountError("an account is an object")
        record = check_account_record(dict(record))
        with self.lock:
            self.accounts[record["user"]] = record
            self._save()
        return record

    def delete(self, user):
        with self.lock:
            if self.accounts.pop(user, None) is None:
                return False
            self._save()
            return True


class Commands:
    """Remote commands: queued by the admin interface, handed out one per
    login check (and then no longer queued), acknowledged by the client."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.state = {"queued": {}, "delivered": [], "acknowledged": []}
        if os.path.exists(path):
            with open(path, "rb") as f:
                self.state = json.load(f)

    def _save(self):
        write_durably(self.path, dump_json(self.state))

    def queue(self, user, command):
        if not isinstance(command, str) or not command or "\n" in command or "\r" in command:
            raise AccountError("a command is a one-line text")
        with self.lock:
            self.state["queued"].setdefault(user, []).append(command)
            self._save()

    def next_for(self, user):
        with self.lock:
            queued = self.state["queued"].get(user)
            if not queued:
                return None
            command = queued.pop(0)
            if not queued:
                del self.state["queued"][user]
            self.state["delivered"].append({"user": user, "command": command, "time": now_text(),
                                            "acknowledged": False})
            self._save()
            return command

    def acknowledge(self, user, command, fields):
        with self.lock:
            for delivered in self.state["delivered"]:
                if delivered["user"] == user and delivered["command"] == command and not delivered["acknowledged"]:
                    delivered["acknowledged"] = True
                    break
            self.state["acknowledged"].append({"user": user, "command": command, "time": now_text(),
                                               "pc": fields.get("pc")})
            self._save()

    def snapshot(self):
        with self.lock:
            return json.loads(json.dumps(self.state))

    def clear(self):
        with self.lock:
            self.state = {"queued": {}, "delivered": [], "acknowledged": []}
            self._save()
