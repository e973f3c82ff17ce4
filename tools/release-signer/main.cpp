// kestrune-sign-release: see kestrune-sign-release(1).

#include "releasesigner.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Prints the full help text to stderr and returns exit status 2, used when the command word or its
// argument count matches neither form.
int usage(const QCommandLineParser &parser)
{
    std::fputs(qPrintable(parser.helpText()), stderr);
    return 2;
}

// Reports a runtime error on stderr, prefixed with the program name, and returns exit status 1,
// keeping it apart from usage errors (2).
int failed(const QString &error)
{
    std::fprintf(stderr, "kestrune-sign-release: %s\n", qPrintable(error));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-sign-release"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes release keys and signs reset images.\n\n"
        "  keygen [--type TYPE] PRIVATE-KEY PUBLIC-KEY\n"
        "  sign --key PRIVATE-KEY --release-version V --model M --features F [--image NAME] DIRECTORY"));
    parser.addHelpOption();
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("Key type: ed25519 (default), p256, p384, rsa."),
                                  QStringLiteral("type"), QStringLiteral("ed25519"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Private key to sign with."), QStringLiteral("file"));
    const QCommandLineOption version(QStringLiteral("release-version"), QStringLiteral("Release version."),
                                     QStringLiteral("version"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("Device model."), QStringLiteral("model"));
    const QCommandLineOption features(QStringLiteral("features"), QStringLiteral("Features."), QStringLiteral("features"));
    const QCommandLineOption image(QStringLiteral("image"), QStringLiteral("Image archive in DIRECTORY."),
                                   QStringLiteral("name"), QStringLiteral("image.tar.gz"));
    parser.addOptions({type, key, version, model, features, image});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("keygen or sign"));
    // parse is used instead of process so that an unknown option or a missing value gives exit
    // status 2 with the parser's message.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "kestrune-sign-release: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    // showHelp prints the help to stdout and exits the process with code 0; it does not return.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    // The positional arguments include the command word, so keygen needs exactly 3 (keygen,
    // private key, public key) and sign exactly 2; for example "sign out/" gives a size of 2.
    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    QString error;
    if (command == QLatin1String("keygen") && arguments.size() == 3) {
        ReleaseSigner::KeyType keyType;
        // --type defaults to ed25519, so this fails only for an explicitly given unknown name.
        if (!ReleaseSigner::parseKeyType(parser.value(type), &keyType))
            return failed(QStringLiteral("unknown key type: %1").arg(parser.value(type)));
        if (!ReleaseSigner::makeKeyPair(keyType, arguments.at(1), arguments.at(2), &error))
            return failed(error);
        return 0;
    }
    if (command == QLatin1String("sign") && arguments.size() == 2) {
        // These four options have no default, so an unset or empty value fails with, for example,
        // "--release-version is required"; --image is not checked because it defaults to
        // image.tar.gz.
        for (const QCommandLineOption &required : {key, version, model, features}) {
            if (parser.value(required).isEmpty())
                return failed(QStringLiteral("--%1 is required").arg(required.names().constFirst()));
        }
        if (!ReleaseSigner::signRelease(parser.value(key), arguments.at(1), parser.value(version), parser.value(model),
                                        parser.value(features), parser.value(image), &error)) {
            return failed(error);
        }
        return 0;
    }
    // Any other command, or a known command with the wrong number of arguments, ends here.
    return usage(parser);
}
