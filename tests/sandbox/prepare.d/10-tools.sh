# The partition helper is part of the device's tool set.
install -D -m 0755 "$PROJECT/tests/sandbox/device-partition" "$STAGING/usr/local/bin/device-partition"
