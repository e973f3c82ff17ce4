# What the root proxy works on: the CA trust store with a stand-in for its
# update tool, the journal daemon's configuration, the repository
# configuration directory, and a bus policy that lets a test stand in for
# systemd's manager.
install -D -m 0755 "$PROJECT/tests/fakes/update-ca-trust" "$STAGING/usr/bin/update-ca-trust"
mkdir -p "$STAGING/etc/pki/ca-trust/source/anchors" "$STAGING/etc/pki/ca-trust/source/blacklist"
install -D -m 0644 "$PROJECT/tests/data/journald-configured.conf" "$STAGING/etc/systemd/journald.conf"
install -D -m 0644 "$PROJECT/tests/fakes/org.freedesktop.systemd1.conf" \
    "$STAGING/etc/dbus-1/system.d/org.freedesktop.systemd1-stand-in.conf"
mkdir -p "$STAGING/etc/ssu"
