"""The Keptora reference backup server (see ../README.md)."""
