#ifndef KESTRUNECTL_COMMANDLINE_H
#define KESTRUNECTL_COMMANDLINE_H

#include "request.h"

#include <QString>
#include <QStringList>

// Turns kestrunectl's arguments into a request, or into the reason why
// there is none. Nothing is printed here, so that parsing stays testable.
class CommandLine
{
public:
    enum class Outcome {
        Run,
        Help,
        Version,
        UsageError,
    };

    // arguments include the program name, as QCoreApplication::arguments().
    explicit CommandLine(const QStringList &arguments);

    Outcome outcome() const { return m_outcome; }
    const Request &request() const { return m_request; }
    // Why the arguments were refused, for Outcome::UsageError.
    QString errorText() const { return m_errorText; }

    static QString helpText();
    static QString versionText();

private:
    void parse(const QStringList &arguments);
    void refuse(const QString &text);

    Outcome m_outcome = Outcome::UsageError;
    Request m_request;
    QString m_errorText;
};

#endif // KESTRUNECTL_COMMANDLINE_H
