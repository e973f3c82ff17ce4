"""The repository configuration service "org.nemo.ssu", for tests.

A python-dbusmock template (python3 -m dbusmock --template nemossu.py). It
accepts the calls the update daemon makes and does nothing with them; the
mock records every call, so a test reads the calls and their order with the
mock interface's GetCalls.
"""

BUS_NAME = "org.nemo.ssu"
MAIN_OBJ = "/org/nemo/ssu"
MAIN_IFACE = "org.nemo.ssu"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        # release, rnd
        ("setRelease", "sb", "", ""),
        # action (1 add, 3 enable), repository
        ("modifyRepo", "is", "", ""),
        ("updateRepos", "", "", ""),
    ])
