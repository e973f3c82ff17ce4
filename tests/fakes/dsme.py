"""DSME's request interface "com.nokia.dsme" on the system bus, for tests.

A python-dbusmock template (python3 -m dbusmock --system --template dsme.py).
A reboot request is answered and recorded; nothing is rebooted.
"""

BUS_NAME = "com.nokia.dsme"
MAIN_OBJ = "/com/nokia/dsme/request"
MAIN_IFACE = "com.nokia.dsme.request"
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("req_reboot", "", "", ""),
        ("req_shutdown", "", "", ""),
    ])
