"""Points an engine's settings file at a backup server.

The engine keeps its settings in DATA/prop.cppma (archive text as UTF-16LE
with a closing zero unit). A first run with the account writes the file;
this sets its server domain (host:port) and the CA file to trust, keeping
everything else as the engine wrote it.

    engine_settings.py DATA_FOLDER HOST:PORT CA_FILE
"""

import re
import sys


def set_values(path, values):
    with open(path, "rb") as f:
        text = f.read().decode("utf-16-le")
    text = text.rstrip("\0")
    for name, value in values.items():
        escaped = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        text, count = re.subn("<%s>[^<]*</%s>" % (name, name), "<%s>%s</%s>" % (name, escaped, name), text)
        if count != 1:
            raise SystemExit("%s: no single %s setting" % (path, name))
    data = (text + "\0").encode("utf-16-le")
    # The engine keeps a last good copy beside the file; both must agree.
    for target in (path, path + ".lastgood"):
        with open(target, "wb") as f:
            f.write(data)


def point_at_server(data_folder, domain, ca_file):
    set_values(data_folder + "/prop.cppma", {"baseServerDomain": domain, "caCertPath": ca_file})


if __name__ == "__main__":
    point_at_server(sys.argv[1], sys.argv[2], sys.argv[3])
