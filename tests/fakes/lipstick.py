"""lipstick's shutdown object "org.nemomobile.lipstick" on the system bus, for tests.

A python-dbusmock template (python3 -m dbusmock --system --template
lipstick.py). The shutdown mode is accepted and recorded.
"""

BUS_NAME = "org.nemomobile.lipstick"
MAIN_OBJ = "/shutdown"
MAIN_IFACE = "org.nemomobile.lipstick"
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        # mode, e.g. "upgrade"
        ("setShutdownMode", "s", "", ""),
    ])
