/*
 * Turns an argument list into a Request, or into a refusal held as the outcome and error text. A
 * table gives each command its range of positional arguments, the option bits it accepts and its
 * usage line. parse looks up the first positional argument there, checks the argument count and
 * the options against that entry, then applies checks specific to each command. Help and version
 * win once the options parse. Every failure goes through refuse, and only a request that passes
 * every check is stored, with Outcome::Run.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QUrl>

namespace {

// Bit flags, so that the single int CommandEntry::options holds the set of options a command
// accepts; for check, Json | NoWait | Verbose is 1 | 2 | 16 = 19.
enum Option {
    Json = 1 << 0,
    NoWait = 1 << 1,
    NoReboot = 1 << 2,
    Yes = 1 << 3,
    Verbose = 1 << 4,
};

// minArguments and maxArguments count the positional arguments after the command name; usage is
// appended to every refusal about that command.
struct CommandEntry {
    const char *name;
    Request::Command command;
    int minArguments;
    int maxArguments;
    int options;
    const char *usage;
};

// status and monitor accept only --json, and only install accepts --yes and --no-reboot.
const CommandEntry Commands[] = {
    {"status", Request::Command::Status, 0, 0, Json, "status [--json]"},
    {"check", Request::Command::Check, 0, 1, Json | NoWait | Verbose, "check [VERSION] [--json] [--no-wait] [-v]"},
    {"method", Request::Command::Method, 1, 1, Json | NoWait | Verbose, "method package|reset [--json] [--no-wait] [-v]"},
    {"download", Request::Command::Download, 0, 0, Json | NoWait | Verbose, "download [--json] [--no-wait] [-v]"},
    {"vendor-data", Request::Command::VendorData, 1, 1, Json | NoWait | Verbose,
     "vendor-data URL [--json] [--no-wait] [-v]"},
    {"cancel", Request::Command::Cancel, 0, 0, Json | NoWait | Verbose, "cancel [--json] [--no-wait] [-v]"},
    {"install", Request::Command::Install, 0, 0, Json | NoWait | NoReboot | Yes | Verbose,
     "install [--yes] [--no-reboot] [--json] [--no-wait] [-v]"},
    {"monitor", Request::Command::Monitor, 0, 0, Json, "monitor [--json]"},
};

// Exact, case-sensitive match over the table; nullptr for an unknown name.
const CommandEntry *findCommand(const QString &name)
{
    for (const CommandEntry &entry : Commands) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

bool isDownloadUrl(const QString &text)
{
    // StrictMode leaves text with invalid characters invalid instead of correcting it; only an
    // http or https scheme with a non-empty host is accepted.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        && !url.host().isEmpty();
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
{
    parse(arguments);
}

// Callers return right after this, so m_request stays default-constructed whenever the outcome is
// UsageError.
void CommandLine::refuse(const QString &text)
{
    m_outcome = Outcome::UsageError;
    m_errorText = text;
}

void CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // A word after a single dash is read as a long option, so "-json" means --json and "-yv" is
    // not split into -y and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The descriptions stay empty because helpText supplies the whole help text itself.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption noWait(QStringLiteral("no-wait"), QString());
    const QCommandLineOption noReboot(QStringLiteral("no-reboot"), QString());
    const QCommandLineOption yes({QStringLiteral("y"), QStringLiteral("yes")}, QString());
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")}, QString());
    parser.addOptions({help, version, json, noWait, noReboot, yes, verbose});

    // An unknown option makes parse fail, and the parser's own message becomes the refusal.
    if (!parser.parse(arguments)) {
        refuse(parser.errorText());
        return;
    }
    // Help is checked before version and both before the command, so "kestrunectl --help bogus"
    // still shows help.
    if (parser.isSet(help)) {
        m_outcome = Outcome::Help;
        return;
    }
    if (parser.isSet(version)) {
        m_outcome = Outcome::Version;
        return;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        refuse(QStringLiteral("No command given."));
        return;
    }
    const QString name = positional.takeFirst();
    const CommandEntry *entry = findCommand(name);
    if (!entry) {
        refuse(QStringLiteral("Unknown command '%1'.").arg(name));
        return;
    }
    const QString usage = QStringLiteral("Usage: kestrunectl ") + QLatin1String(entry->usage);
    // Example: method takes exactly one argument, so "method" alone is refused as missing, and
    // "method package reset" is refused naming "reset", the first argument past maxArguments.
    if (positional.size() < entry->minArguments) {
        refuse(QStringLiteral("Missing argument. %1").arg(usage));
        return;
    }
    if (positional.size() > entry->maxArguments) {
        refuse(QStringLiteral("Unexpected argument '%1'. %2").arg(positional.at(entry->maxArguments), usage));
        return;
    }
    // Each option is paired with its bit; an option that is set but absent from the entry's bits
    // is refused under its last name, so -y is reported as --yes.
    const std::pair<const QCommandLineOption *, int> options[] = {{&json, Json}, {&noWait, NoWait}, {&noReboot, NoReboot},
                                                                   {&yes, Yes}, {&verbose, Verbose}};
    for (const auto &[option, flag] : options) {
        if (parser.isSet(*option) && !(entry->options & flag)) {
            refuse(QStringLiteral("Option --%1 does not apply to %2. %3")
                       .arg(option->names().constLast(), name, usage));
            return;
        }
    }

    Request request;
    request.command = entry->command;
    // value(0) gives an empty string when no positional argument remains.
    request.argument = positional.value(0);
    request.json = parser.isSet(json);
    // Waiting and rebooting stay on unless the negating option is given.
    request.wait = !parser.isSet(noWait);
    request.reboot = !parser.isSet(noReboot);
    request.yes = parser.isSet(yes);
    request.verbose = parser.isSet(verbose);

    switch (request.command) {
    case Request::Command::Check:
        // check without a version asks for "latest"; a version made only of whitespace is refused
        // rather than sent.
        if (positional.isEmpty())
            request.argument = QStringLiteral("latest");
        else if (request.argument.trimmed().isEmpty()) {
            refuse(QStringLiteral("The version must not be empty. %1").arg(usage));
            return;
        }
        break;
    case Request::Command::Method:
        // Only the exact lowercase words are accepted.
        if (request.argument != QLatin1String("package") && request.argument != QLatin1String("reset")) {
            refuse(QStringLiteral("Unknown method '%1': use package or reset.").arg(request.argument));
            return;
        }
        break;
    case Request::Command::VendorData:
        if (!isDownloadUrl(request.argument)) {
            refuse(QStringLiteral("'%1' is not an http or https URL.").arg(request.argument));
            return;
        }
        break;
    default:
        break;
    }

    // Reached only after every check above has passed.
    m_request = request;
    m_outcome = Outcome::Run;
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: kestrunectl [OPTION]... COMMAND [ARGUMENT]\n"
        "Control the OS update daemon kestrune over the system bus.\n"
        "\n"
        "Commands:\n"
        "  status              show every property of the update daemon\n"
        "  check [VERSION]     ask the release server for an update (default: latest)\n"
        "  method package|reset\n"
        "                      choose the update method and prepare it\n"
        "  download            download the update, with progress; Ctrl-C cancels\n"
        "  vendor-data URL     download vendor data from URL\n"
        "  cancel              cancel a running download\n"
        "  install             install the downloaded update, then reboot; asks first\n"
        "  monitor             print every signal of the daemon as it arrives\n"
        "\n"
        "Options:\n"
        "  --json              machine-readable output (every command; download\n"
        "                      prints its progress as JSON lines)\n"
        "  --no-wait           return once the daemon has accepted the request\n"
        "  --no-reboot         install without rebooting afterwards\n"
        "  -y, --yes           install without asking (needed without a terminal)\n"
        "  -v, --verbose       print the daemon's signals while the request runs\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "Exit status: 0 success, 1 the daemon reported an error, 2 usage error or\n"
        "install not confirmed, 3 access denied, 4 no update available,\n"
        "130 interrupted.\n");
}

QString CommandLine::versionText()
{
    // KESTRUNECTL_VERSION has to be a string literal so that it joins the literal around it.
    return QStringLiteral("kestrunectl " KESTRUNECTL_VERSION "\n");
}
