"""PackageKit's daemon "org.freedesktop.PackageKit" on the system bus, for tests.

A python-dbusmock template (python3 -m dbusmock --system --template
packagekit.py). It speaks PackageKit's bus interface the way PackageKit-Qt
uses it: CreateTransaction hands out transaction objects; a transaction is
committed by its role method, announces Role, Status, Percentage (101 while
unknown) and its other properties with PropertiesChanged, sends its Package,
Details or RepoDetail signals, then ErrorCode if it failed, Finished(exit,
runtime) and Destroy. Committed transactions are listed by
GetTransactionList and announced with TransactionListChanged.

Behind it sits a small model of the platform's backend: repositories,
a package database and one system upgrade for "kovra-configuration-MODEL"
targets, with the backend's extensions: "ext::query-sizes:TARGET" reports the
upgrade's sizes as Details of "::DOWNLOAD", "::INSTALL" and "::REMOVE", and
"ext::data:repo" among the names of a Resolve puts the repository into the
data field of the package ids.

Tests steer it through the interface "org.kovra.test.PackageKit" on the
daemon object (see tests/integration/harness/fakepackagekit.h): they set the
model, queue answers per role (errors, failures N times, stalls, progress),
start a transaction of another client and read back every call received.
"""

import json
import random
import string
import time

import dbus
import dbusmock
from gi.repository import GLib

BUS_NAME = "org.freedesktop.PackageKit"
MAIN_OBJ = "/org/freedesktop/PackageKit"
MAIN_IFACE = "org.freedesktop.PackageKit"
SYSTEM_BUS = True

TX_IFACE = "org.freedesktop.PackageKit.Transaction"
CONTROL_IFACE = "org.kovra.test.PackageKit"

EXIT_SUCCESS, EXIT_FAILED, EXIT_CANCELLED = 1, 2, 3
STATUS_WAIT, STATUS_SETUP, STATUS_RUNNING, STATUS_QUERY = 1, 2, 3, 4
STATUS_REFRESH_CACHE, STATUS_DOWNLOAD, STATUS_FINISHED = 7, 8, 18
ERROR_TRANSACTION_CANCELLED, ERROR_REPO_NOT_FOUND = 17, 19
ERROR_NO_DISTRO_UPGRADE_DATA = 44
INFO_INSTALLED, INFO_AVAILABLE, INFO_NORMAL = 1, 2, 5
INFO_DOWNLOADING, INFO_UPDATING, INFO_REMOVING = 10, 11, 13
FILTER_INSTALLED, FILTER_NOT_INSTALLED = 0x4, 0x8
FLAG_SIMULATE = 0x4
PERCENTAGE_UNKNOWN = 101

DISTRO_PREFIX = "kovra-configuration-"
QUERY_SIZES_PREFIX = "ext::query-sizes:"
DATA_REPO = "ext::data:repo"

# PackageKit's role names by number; the number is the role on the wire.
ROLES = [
    "unknown", "cancel", "depends-on", "get-details", "get-files", "get-packages",
    "get-repo-list", "required-by", "get-update-detail", "get-updates", "install-files",
    "install-packages", "install-signature", "refresh-cache", "remove-packages",
    "repo-enable", "repo-set-data", "resolve", "search-details", "search-file",
    "search-group", "search-name", "update-packages", "what-provides", "accept-eula",
    "download-packages", "get-distro-upgrades", "get-categories", "get-old-transactions",
    "repair-system", "get-details-local", "get-files-local", "repo-remove", "upgrade-system",
]

# Role methods of a transaction: name -> (in signature, role name).
ROLE_METHODS = {
    "DownloadPackages": ("bas", "download-packages"),
    "GetDetails": ("as", "get-details"),
    "GetPackages": ("t", "get-packages"),
    "GetRepoList": ("t", "get-repo-list"),
    "GetUpdates": ("t", "get-updates"),
    "InstallPackages": ("tas", "install-packages"),
    "RefreshCache": ("b", "refresh-cache"),
    "RemovePackages": ("tasbb", "remove-packages"),
    "RepoEnable": ("sb", "repo-enable"),
    "RepoSetData": ("sss", "repo-set-data"),
    "Resolve": ("tas", "resolve"),
    "SearchNames": ("tas", "search-name"),
    "UpdatePackages": ("tas", "update-packages"),
    "UpgradeSystem": ("tsu", "upgrade-system"),
}

PROGRESS_STEP_MS = 20
DESTROY_DELAY_MS = 50


def plain(value):
    """A bus value as JSON can hold it."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, float)):
        return value
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(v) for v in value]
    return str(value)


def package_name(package_id):
    return package_id.split(";")[0]


def with_data(package_id, data):
    fields = package_id.split(";")
    while len(fields) < 4:
        fields.append("")
    fields[3] = data
    return ";".join(fields)


class Outcome:
    """What one transaction sends: progress, signals, then its end."""

    def __init__(self):
        self.status = STATUS_RUNNING
        self.percentages = []
        self.signals = []          # (name, signature, arguments)
        self.error = None          # (code, details)
        self.exit = None
        self.effect = None         # run when it ends with success
        self.stall = False
        self.duration_ms = 0
        self.download_size = 0

    def apply(self, answer):
        if "packages" in answer:
            self.signals = [s for s in self.signals if s[0] != "Package"]
            self.signals += [("Package", "uss", [info, pid, ""]) for info, pid in answer["packages"]]
        if "details" in answer:
            self.signals = [s for s in self.signals if s[0] != "Details"]
            self.signals += [("Details", "a{sv}", [details_map(d)]) for d in answer["details"]]
        if "percentages" in answer:
            self.percentages = list(answer["percentages"])
            self.status = STATUS_DOWNLOAD
        if answer.get("errorCode"):
            self.error = (answer["errorCode"], answer.get("errorDetails", ""))
        if answer.get("exit"):
            self.exit = answer["exit"]
        self.stall = bool(answer.get("stall", False))
        self.duration_ms = int(answer.get("durationMs", 0))

    def final_exit(self):
        if self.exit:
            return self.exit
        return EXIT_FAILED if self.error else EXIT_SUCCESS


def details_map(values):
    result = dbus.Dictionary({}, signature="sv")
    for key, value in values.items():
        if key == "size":
            result[key] = dbus.UInt64(int(value))
        elif key == "group":
            result[key] = dbus.UInt32(int(value))
        else:
            result[key] = dbus.String(str(value))
    return result


class Transaction:
    def __init__(self, fake, path, foreign=False):
        self.fake = fake
        self.path = path
        self.foreign = foreign
        self.role = "unknown"
        self.qualifier = ""
        self.committed = False
        self.finished = False
        self.stalled = False
        self.started = time.monotonic()
        self.timers = []
        self.outcome = None
        self.pending = []           # signals still to send
        self.running = False
        fake.mock.AddObject(path, TX_IFACE, {
            "Role": dbus.UInt32(0),
            "Status": dbus.UInt32(STATUS_WAIT),
            "LastPackage": dbus.String(""),
            "Uid": dbus.UInt32(0),
            "Sender": dbus.String(""),
            "Percentage": dbus.UInt32(PERCENTAGE_UNKNOWN),
            "AllowCancel": dbus.Boolean(True),
            "CallerActive": dbus.Boolean(True),
            "ElapsedTime": dbus.UInt32(0),
            "RemainingTime": dbus.UInt32(0),
            "Speed": dbus.UInt32(0),
            "DownloadSizeRemaining": dbus.UInt64(0),
            "TransactionFlags": dbus.UInt64(0),
        }, [])
        self.obj = dbusmock.get_object(path)
        self.obj.AddMethod(TX_IFACE, "SetHints", "as", "", lambda obj, hints: self.record("SetHints", [hints]))
        self.obj.AddMethod(TX_IFACE, "Cancel", "", "", lambda obj: self.cancel())
        for method, (signature, role) in ROLE_METHODS.items():
            self.obj.AddMethod(TX_IFACE, method, signature, "", self.role_method(method, role))

    # --- bus side -------------------------------------------------------

    def role_method(self, method, role):
        def call(obj, *args):
            if self.committed:
                self.record(method, args)
                raise dbus.exceptions.DBusException(
                    "transaction is already running", name=TX_IFACE + ".CommitFailed")
            self.role = role
            self.qualifier = self.qualify(method, args)
            self.record(method, args)
            self.commit(getattr(self.fake, "model_" + method)(args), self.flags_of(method, args))
        return call

    @staticmethod
    def flags_of(method, args):
        if method in ("UpgradeSystem", "InstallPackages", "UpdatePackages", "RemovePackages"):
            return int(args[0])
        return 0

    @staticmethod
    def qualify(method, args):
        if method == "UpgradeSystem":
            if str(args[1]).startswith(QUERY_SIZES_PREFIX):
                return "query-sizes"
            return "simulate" if int(args[0]) & FLAG_SIMULATE else "download"
        if method == "RepoEnable":
            return str(args[0])
        return ""

    def record(self, method, args):
        self.fake.record(self.path, self.role if self.role != "unknown" else "", method, args)

    def set_properties(self, **changes):
        props = self.obj.props[TX_IFACE]
        changed = dbus.Dictionary({}, signature="sv")
        for name, value in changes.items():
            if props.get(name) != value:
                props[name] = value
                changed[name] = value
        if changed:
            self.obj.EmitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                                [TX_IFACE, changed, dbus.Array([], signature="s")])

    def emit(self, name, signature, args):
        self.obj.EmitSignal(TX_IFACE, name, signature, args)

    def later(self, ms, function):
        def fire():
            if self.timers and tag[0] in self.timers:
                self.timers.remove(tag[0])
            function()
            return False
        tag = [GLib.timeout_add(ms, fire)]
        self.timers.append(tag[0])

    def stop_timers(self):
        for tag in self.timers:
            GLib.source_remove(tag)
        self.timers = []

    # --- run ------------------------------------------------------------

    def commit(self, outcome, flags):
        if not self.foreign:
            answer = self.fake.take_answer(self.role, self.qualifier)
            if answer is not None:
                outcome.apply(answer)
        self.outcome = outcome
        self.committed = True
        self.set_properties(Role=dbus.UInt32(ROLES.index(self.role)), Status=dbus.UInt32(STATUS_WAIT),
                            TransactionFlags=dbus.UInt64(flags))
        self.fake.transaction_committed(self)
        if self.fake.one_at_a_time and any(tx.running for tx in self.fake.running if tx is not self):
            return  # waits in the queue until transaction_finished() starts it
        self.start()

    def start(self):
        self.running = True
        self.set_properties(Status=dbus.UInt32(STATUS_SETUP))
        self.later(0, self.run)

    def run(self):
        self.pending = list(self.outcome.signals)
        if self.outcome.percentages:
            self.set_properties(Status=dbus.UInt32(self.outcome.status))
            self.progress(list(self.outcome.percentages))
        else:
            self.set_properties(Status=dbus.UInt32(self.outcome.status), Percentage=dbus.UInt32(0))
            self.send_signals()

    def progress(self, percentages):
        percentage = percentages.pop(0)
        remaining = self.outcome.download_size * (100 - min(percentage, 100)) // 100
        self.set_properties(Percentage=dbus.UInt32(percentage), Speed=dbus.UInt32(100000),
                            DownloadSizeRemaining=dbus.UInt64(max(remaining, 0)))
        # Packages are reported as they are worked on, one a step.
        if self.pending:
            self.emit_signals([self.pending.pop(0)])
        if percentages:
            self.later(PROGRESS_STEP_MS, lambda: self.progress(percentages))
        else:
            self.later(PROGRESS_STEP_MS, self.send_signals)

    def emit_signals(self, signals):
        # PackageKit-Qt hints "supports-plural-signals=true", but packagekitd
        # still sends one Package signal per package, and so does this; the
        # last package follows as a property once they are all out.
        for name, signature, args in signals:
            self.emit(name, signature, args)
        packages = [args for name, _, args in signals if name == "Package"]
        if packages:
            self.set_properties(LastPackage=dbus.String(packages[-1][1]))

    def send_signals(self):
        self.emit_signals(self.pending)
        self.pending = []
        if self.outcome.stall or (self.foreign and self.outcome.duration_ms < 0):
            self.stalled = True
            return
        self.later(self.outcome.duration_ms, lambda: self.finish(self.outcome.final_exit()))

    def finish(self, exit_code):
        if self.finished:
            return
        self.stop_timers()
        self.finished = True
        self.stalled = False
        if exit_code == EXIT_SUCCESS:
            if self.outcome.effect:
                self.outcome.effect()
        elif exit_code == EXIT_CANCELLED:
            self.emit("ErrorCode", "us", [ERROR_TRANSACTION_CANCELLED, "The task was stopped successfully"])
        elif self.outcome.error:
            self.emit("ErrorCode", "us", list(self.outcome.error))
        percentage = 100 if exit_code == EXIT_SUCCESS else self.obj.props[TX_IFACE]["Percentage"]
        self.set_properties(Status=dbus.UInt32(STATUS_FINISHED), Percentage=dbus.UInt32(percentage),
                            AllowCancel=dbus.Boolean(False), Speed=dbus.UInt32(0))
        runtime = int((time.monotonic() - self.started) * 1000)
        self.emit("Finished", "uu", [exit_code, runtime])
        self.fake.transaction_finished(self)
        GLib.timeout_add(DESTROY_DELAY_MS, self.destroy)

    def destroy(self):
        self.emit("Destroy", "", [])
        self.fake.mock.RemoveObject(self.path)
        self.fake.transactions.pop(self.path, None)
        return False

    def cancel(self):
        self.record("Cancel", [])
        if not self.committed or self.finished:
            raise dbus.exceptions.DBusException("transaction is not running", name=TX_IFACE + ".NotRunning")
        self.later(0, lambda: self.finish(EXIT_CANCELLED))


class FakePackageKit:
    def __init__(self, mock):
        self.mock = mock
        self.counter = 0
        self.transactions = {}      # path -> Transaction, until destroyed
        self.running = []           # committed, unfinished, in commit order
        # packagekitd runs one transaction at a time unless its backend
        # runs them in parallel; off by default.
        self.one_at_a_time = False
        self.calls = []
        self.queued = {}            # key -> [answer, ...]
        self.defaults = {}          # key -> answer
        self.repositories = []      # {"id", "description", "enabled"}
        self.packages = []          # {"id", "info", "size", "summary"}
        self.upgrade = {"distroId": "", "downloadSize": 0, "installSize": 0, "removeSize": 0,
                        "updating": [], "removing": [], "percentages": [0, 25, 50, 75, 100]}

    def record(self, path, role, method, args):
        self.calls.append({"object": path, "role": role, "method": method, "arguments": plain(list(args))})

    def new_path(self):
        self.counter += 1
        return "/%d_%s" % (self.counter, "".join(random.choice(string.ascii_lowercase) for _ in range(8)))

    def create_transaction(self, foreign=False):
        path = self.new_path()
        self.transactions[path] = Transaction(self, path, foreign)
        return self.transactions[path]

    def transaction_committed(self, tx):
        self.running.append(tx)
        self.list_changed()

    def transaction_finished(self, tx):
        if tx in self.running:
            self.running.remove(tx)
        self.list_changed()
        if self.one_at_a_time and not any(t.running for t in self.running):
            waiting = [t for t in self.running if not t.finished]
            if waiting:
                waiting[0].start()

    def list_changed(self):
        self.mock.EmitSignal(MAIN_IFACE, "TransactionListChanged", "as",
                             [dbus.Array([tx.path for tx in self.running], signature="s")])

    # --- answers --------------------------------------------------------

    def take_answer(self, role, qualifier):
        keys = ([role + ":" + qualifier] if qualifier else []) + [role]
        for key in keys:
            queue = self.queued.get(key)
            if queue:
                return queue.pop(0)
        for key in keys:
            if key in self.defaults:
                return self.defaults[key]
        return None

    def finish_stalled(self, key, exit_code):
        ended = 0
        for tx in list(self.running):
            if tx.stalled and not tx.foreign and key in (tx.role, tx.role + ":" + tx.qualifier):
                tx.finish(exit_code)
                ended += 1
        return ended

    # --- the backend's model ---------------------------------------------

    def repository_change(self, repo_id, change):
        """An outcome that applies change(repository) when it succeeds."""
        outcome = Outcome()
        repo = next((r for r in self.repositories if r["id"] == repo_id), None)
        if repo is None:
            outcome.error = (ERROR_REPO_NOT_FOUND, "Repository %s not found" % repo_id)
        else:
            outcome.effect = lambda: change(repo)
        return outcome

    def model_GetRepoList(self, args):
        outcome = Outcome()
        outcome.signals = [("RepoDetail", "ssb", [r["id"], r.get("description", ""), bool(r["enabled"])])
                           for r in self.repositories]
        return outcome

    def model_RepoEnable(self, args):
        enabled = bool(args[1])

        def change(repo):
            if repo["enabled"] != enabled:
                repo["enabled"] = enabled
                self.mock.EmitSignal(MAIN_IFACE, "RepoListChanged", "", [])
        return self.repository_change(str(args[0]), change)

    def model_RepoSetData(self, args):
        repo_id, parameter, value = (str(a) for a in args)
        return self.repository_change(repo_id, lambda repo: repo.setdefault("data", {}).update({parameter: value}))

    def filtered(self, filters):
        for package in self.packages:
            installed = package.get("info", INFO_INSTALLED) == INFO_INSTALLED
            if filters & FILTER_INSTALLED and not installed:
                continue
            if filters & FILTER_NOT_INSTALLED and installed:
                continue
            yield package

    def model_Resolve(self, args):
        filters, names = int(args[0]), [str(n) for n in args[1]]
        with_repo = DATA_REPO in names
        outcome = Outcome()
        outcome.status = STATUS_QUERY
        for name in names:
            if name.startswith("ext::"):
                continue
            for package in self.filtered(filters):
                if package_name(package["id"]) != name:
                    continue
                info = package.get("info", INFO_INSTALLED)
                package_id = package["id"]
                if info == INFO_INSTALLED and not with_repo:
                    package_id = with_data(package_id, "installed")
                outcome.signals.append(("Package", "uss", [info, package_id, package.get("summary", "")]))
        return outcome

    def model_GetPackages(self, args):
        outcome = Outcome()
        outcome.signals = [("Package", "uss", [p.get("info", INFO_INSTALLED), p["id"], p.get("summary", "")])
                           for p in self.filtered(int(args[0]))]
        return outcome

    def model_SearchNames(self, args):
        filters, values = int(args[0]), [str(v) for v in args[1]]
        outcome = Outcome()
        outcome.signals = [("Package", "uss", [p.get("info", INFO_INSTALLED), p["id"], p.get("summary", "")])
                           for p in self.filtered(filters)
                           if any(v in package_name(p["id"]) for v in values)]
        return outcome

    def model_GetDetails(self, args):
        outcome = Outcome()
        for package_id in (str(i) for i in args[0]):
            known = next((p for p in self.packages if p["id"] == package_id), {})
            outcome.signals.append(("Details", "a{sv}", [details_map({
                "package-id": package_id, "summary": known.get("summary", ""), "description": "",
                "url": "", "license": "unknown", "group": 0, "size": known.get("size", 0)})]))
        return outcome

    def model_GetUpdates(self, args):
        outcome = Outcome()
        outcome.signals = [("Package", "uss", [INFO_NORMAL, pid, ""]) for pid in self.upgrade["updating"]]
        return outcome

    def model_RefreshCache(self, args):
        outcome = Outcome()
        outcome.status = STATUS_REFRESH_CACHE
        return outcome

    def model_DownloadPackages(self, args):
        outcome = Outcome()
        outcome.status = STATUS_DOWNLOAD
        outcome.percentages = list(self.upgrade["percentages"])
        outcome.signals = [("Package", "uss", [INFO_DOWNLOADING, str(pid), ""]) for pid in args[1]]
        return outcome

    def model_InstallPackages(self, args):
        return Outcome()

    def model_UpdatePackages(self, args):
        return Outcome()

    def model_RemovePackages(self, args):
        return Outcome()

    def accepts_target(self, target):
        wanted = self.upgrade["distroId"]
        return target == wanted if wanted else target.startswith(DISTRO_PREFIX)

    def model_UpgradeSystem(self, args):
        flags, target = int(args[0]), str(args[1])
        outcome = Outcome()
        query_sizes = target.startswith(QUERY_SIZES_PREFIX)
        if query_sizes:
            target = target[len(QUERY_SIZES_PREFIX):]
        if not self.accepts_target(target):
            outcome.error = (ERROR_NO_DISTRO_UPGRADE_DATA, "No upgrade to %s" % target)
            return outcome
        upgrade = self.upgrade
        if query_sizes:
            outcome.status = STATUS_QUERY
            for detail_id, key in (("::DOWNLOAD", "downloadSize"), ("::INSTALL", "installSize"),
                                   ("::REMOVE", "removeSize")):
                if upgrade[key] >= 0:
                    outcome.signals.append(("Details", "a{sv}", [details_map(
                        {"package-id": detail_id, "size": upgrade[key]})]))
        elif flags & FLAG_SIMULATE:
            outcome.status = STATUS_QUERY
            outcome.signals = ([("Package", "uss", [INFO_UPDATING, pid, ""]) for pid in upgrade["updating"]]
                               + [("Package", "uss", [INFO_REMOVING, pid, ""]) for pid in upgrade["removing"]])
        else:
            outcome.status = STATUS_DOWNLOAD
            outcome.percentages = list(upgrade["percentages"])
            outcome.download_size = max(upgrade["downloadSize"], 0)
            outcome.signals = [("Package", "uss", [INFO_DOWNLOADING, pid, ""]) for pid in upgrade["updating"]]
        return outcome


FAKE = None


def load(mock, parameters):
    global FAKE
    FAKE = FakePackageKit(mock)

    roles = 0
    for name in ROLE_METHODS.values():
        roles |= 1 << ROLES.index(name[1])
    mock.AddProperties(MAIN_IFACE, {
        "VersionMajor": dbus.UInt32(1),
        "VersionMinor": dbus.UInt32(2),
        "VersionMicro": dbus.UInt32(6),
        "BackendName": dbus.String("kovra"),
        "BackendDescription": dbus.String("Test stand-in of the platform's backend"),
        "BackendAuthor": dbus.String(""),
        "Roles": dbus.UInt64(roles),
        "Groups": dbus.UInt64(0),
        # none, installed, not-installed, not-source
        "Filters": dbus.UInt64(0x2 | 0x4 | 0x8 | 0x200000),
        "MimeTypes": dbus.Array([], signature="s"),
        "Locked": dbus.Boolean(False),
        "NetworkState": dbus.UInt32(2),
        "DistroId": dbus.String("kovra;1;armv7hl"),
    })

    def record(method, args):
        FAKE.record(MAIN_OBJ, "", method, args)

    def create_transaction(obj):
        record("CreateTransaction", [])
        return dbus.ObjectPath(FAKE.create_transaction().path)

    def get_transaction_list(obj):
        record("GetTransactionList", [])
        return dbus.Array([dbus.ObjectPath(tx.path) for tx in FAKE.running], signature="o")

    def get_time_since_action(obj, role):
        record("GetTimeSinceAction", [role])
        return dbus.UInt32(0)

    def can_authorize(obj, action_id):
        record("CanAuthorize", [action_id])
        return dbus.UInt32(3)  # yes

    def state_has_changed(obj, reason):
        record("StateHasChanged", [reason])

    def get_daemon_state(obj):
        record("GetDaemonState", [])
        return dbus.String("%d transactions running" % len(FAKE.running))

    mock.AddMethod(MAIN_IFACE, "CreateTransaction", "", "o", create_transaction)
    mock.AddMethod(MAIN_IFACE, "GetTransactionList", "", "ao", get_transaction_list)
    mock.AddMethod(MAIN_IFACE, "GetTimeSinceAction", "u", "u", get_time_since_action)
    mock.AddMethod(MAIN_IFACE, "CanAuthorize", "s", "u", can_authorize)
    mock.AddMethod(MAIN_IFACE, "StateHasChanged", "s", "", state_has_changed)
    mock.AddMethod(MAIN_IFACE, "GetDaemonState", "", "s", get_daemon_state)
    mock.AddMethod(MAIN_IFACE, "SuggestDaemonQuit", "", "", lambda obj: record("SuggestDaemonQuit", []))


# --- the test-control interface ------------------------------------------


@dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
def SetRepositories(self, repositories):
    FAKE.repositories = [{"id": r["id"], "description": r.get("description", ""),
                          "enabled": bool(r.get("enabled", True))} for r in json.loads(repositories)]


@dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
def GetRepositories(self):
    return json.dumps(FAKE.repositories)


@dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
def SetPackages(self, packages):
    FAKE.packages = json.loads(packages)


@dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
def SetUpgrade(self, upgrade):
    FAKE.upgrade.update(json.loads(upgrade))


@dbus.service.method(CONTROL_IFACE, in_signature="ssi", out_signature="")
def QueueAnswer(self, key, answer, count):
    FAKE.queued.setdefault(str(key), []).extend([json.loads(answer)] * int(count))


@dbus.service.method(CONTROL_IFACE, in_signature="ss", out_signature="")
def SetDefaultAnswer(self, key, answer):
    FAKE.defaults[str(key)] = json.loads(answer)


@dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
def ClearAnswers(self):
    FAKE.queued.clear()
    FAKE.defaults.clear()


@dbus.service.method(CONTROL_IFACE, in_signature="su", out_signature="i")
def FinishStalled(self, key, exit_code):
    return FAKE.finish_stalled(str(key), int(exit_code))


@dbus.service.method(CONTROL_IFACE, in_signature="si", out_signature="o")
def StartOtherTransaction(self, role, duration_ms):
    if str(role) not in ROLES:
        raise dbus.exceptions.DBusException("unknown role " + role, name=CONTROL_IFACE + ".UnknownRole")
    tx = FAKE.create_transaction(foreign=True)
    tx.role = str(role)
    outcome = Outcome()
    outcome.duration_ms = int(duration_ms)
    tx.commit(outcome, 0)
    return dbus.ObjectPath(tx.path)


@dbus.service.method(CONTROL_IFACE, in_signature="ou", out_signature="")
def FinishOtherTransaction(self, path, exit_code):
    tx = FAKE.transactions.get(str(path))
    if tx is None or not tx.foreign:
        raise dbus.exceptions.DBusException("no such transaction " + path, name=CONTROL_IFACE + ".NoTransaction")
    tx.later(0, lambda: tx.finish(int(exit_code)))


@dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
def SetOneAtATime(self, enabled):
    FAKE.one_at_a_time = bool(enabled)


@dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="as")
def GetRunningTransactions(self):
    return dbus.Array([tx.path for tx in FAKE.running], signature="s")


@dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
def GetReceivedCalls(self):
    return json.dumps(FAKE.calls)


@dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
def ClearReceivedCalls(self):
    FAKE.calls = []
