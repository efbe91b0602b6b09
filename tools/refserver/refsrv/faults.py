"""Misbehaviour on request, switched through the admin interface.

A fault is an object with a "name", optional "user" (only that account's
requests; without it every request), optional "times" (it fires that many
times and then clears itself; without it until it is removed), optional
"actions" (the requests it touches, of "hi", "s", "cl", "ack_command",
"errorlog"; without it all of them) and the parameters of its kind:

    maintenance       answer resp=-99
    account_problem   answer resp=2 with "reason" (no reason line when absent)
    garbage           answer "body" (a text; default: bytes that are no answer)
                      in place of the real answer
    missing_key       leave "keys" (default ["resp"]) out of the answer
    bad_delay         answer delay="value" (a text), or no delay line when
                      "value" is absent
    slow              wait "ms" milliseconds before answering
    drop_upload       close an upload's connection after "after_bytes" bytes
                      of its body, without an answer; nothing is stored
    refuse_segments   answer resp=0 to an upload without storing it
    drop_request      close the connection of a request (any action, or
                      those of "actions") without serving or answering it
    http_refuse       close every plain-HTTP request's connection without an
                      answer, as when the network is down (server-wide only;
                      HTTPS and the admin interface still work)
    tls               present a certificate the client must refuse at the
                      next TLS handshakes: "kind" "name" (issued by the test
                      authority for another name) or "authority" (for the
                      right names, by another authority); server-wide only

maintenance, account_problem, refuse_segments and drop_upload decide the answer
instead of the request (nothing happens on the server); garbage, missing_key
and bad_delay spoil the answer of a request that did take effect, as if the
answer were lost on the way.
"""

import threading

ACTIONS = ("hi", "s", "cl", "ack_command", "errorlog")
KINDS = {
    "maintenance": {},
    "account_problem": {"reason": str},
    "garbage": {"body": str},
    "missing_key": {"keys": list},
    "bad_delay": {"value": str},
    "slow": {"ms": int},
    "drop_upload": {"after_bytes": int},
    "refuse_segments": {},
    "http_refuse": {},
    "tls": {"kind": str},
    "drop_request": {},
}
TLS_KINDS = ("name", "authority")
UPLOAD_ONLY = ("drop_upload", "refuse_segments")
COMMON = ("name", "user", "times", "actions")


class FaultError(ValueError):
    pass


def check_fault(fault):
    if not isinstance(fault, dict) or fault.get("name") not in KINDS:
        raise FaultError("a fault needs a name, one of: %s" % ", ".join(KINDS))
    name = fault["name"]
    params = KINDS[name]
    for key, value in fault.items():
        if key in COMMON:
            continue
        if key not in params:
            raise FaultError("%s takes no %r" % (name, key))
        if not isinstance(value, params[key]) or isinstance(value, bool):
            raise FaultError("%s: %r must be of type %s" % (name, key, params[key].__name__))
    if name in ("slow", "drop_upload"):
        key = "ms" if name == "slow" else "after_bytes"
        if key not in fault or fault[key] < 0:
            raise FaultError("%s needs %r >= 0" % (name, key))
    if name == "missing_key" and not all(isinstance(k, str) for k in fault.get("keys", [])):
        raise FaultError("missing_key: keys are texts")
    if "user" in fault and not isinstance(fault["user"], str):
        raise FaultError("user is a text")
    if name == "http_refuse" and "user" in fault:
        raise FaultError("http_refuse is server-wide: plain-HTTP requests carry no account")
    if name == "tls":
        if fault.get("kind") not in TLS_KINDS:
            raise FaultError("tls needs a kind, one of: %s" % ", ".join(TLS_KINDS))
        if "user" in fault or "actions" in fault:
            raise FaultError("tls is server-wide: a handshake comes before any request")
    times = fault.get("times")
    if times is not None and (not isinstance(times, int) or isinstance(times, bool) or times < 1):
        raise FaultError("times is a whole number of 1 or more")
    actions = fault.get("actions")
    if actions is not None and (not isinstance(actions, list) or not set(actions) <= set(ACTIONS)):
        raise FaultError("actions are some of: %s" % ", ".join(ACTIONS))
    return fault


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1

    def add(self, fault):
        fault = check_fault(dict(fault))
        with self.lock:
            fault["id"] = self.next_id
            fault["fired"] = 0
            self.next_id += 1
            self.faults.append(fault)
            return dict(fault)

    def remove(self, fault_id=None):
        with self.lock:
            before = len(self.faults)
            self.faults = [f for f in self.faults if fault_id is not None and f["id"] != fault_id]
            return before - len(self.faults)

    def list(self):
        with self.lock:
            return [dict(f) for f in self.faults]

    def has(self, name, per_user=False):
        """Whether any fault of this kind (of one account, with `per_user`)
        is switched on."""
        with self.lock:
            return any(f["name"] == name and (not per_user or "user" in f) for f in self.faults)

    def _matches(self, fault, name, user, action):
        if fault["name"] != name:
            return False
        if "user" in fault and fault["user"] != user:
            return False
        if action is not None:
            if name in UPLOAD_ONLY and action != "s":
                return False
            if fault.get("actions") is not None and action not in fault["actions"]:
                return False
        return True

    def peek(self, name, user=None, action=None):
        """The fault that would fire, without using it up. An account's own
        fault goes before a server-wide one."""
        with self.lock:
            return self._find(name, user, action)

    def _find(self, name, user, action):
        candidates = [f for f in self.faults if self._matches(f, name, user, action)]
        candidates.sort(key=lambda f: "user" not in f)
        return candidates[0] if candidates else None

    def take(self, name, user=None, action=None):
        """The fault that fires for this request, counted as fired."""
        with self.lock:
            fault = self._find(name, user, action)
            if fault is None:
                return None
            fault["fired"] += 1
            if fault.get("times") is not None:
                fault["times"] -= 1
                if fault["times"] == 0:
                    self.faults.remove(fault)
            return dict(fault)
