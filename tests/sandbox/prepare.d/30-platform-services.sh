# The device's DSME and lipstick are stood in for by tests (tests/fakes/
# dsme.py and lipstick.py); their bus policy lets the stand-ins own the names.
install -D -m 0644 "$PROJECT/tests/fakes/platform-services.conf" \
    "$STAGING/etc/dbus-1/system.d/platform-services-stand-in.conf"
