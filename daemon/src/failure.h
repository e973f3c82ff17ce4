#ifndef KESTRUNE_FAILURE_H
#define KESTRUNE_FAILURE_H

#include "enums.h"

#include <QDebug>
#include <QString>

namespace Kestrune {

// Why an operation failed, carried unchanged from where it happened to the
// bus's Error signal:
// - code: the error code the caller gets;
// - text: the fixed message that callers may match, such as "Failed to write
//   update images";
// - cause: why, in words the caller can show, such as "No space left on
//   device";
// - context: where it happened, for the log only, such as the file written.
// A default-constructed value is no failure.
class Failure
{
public:
    Failure() = default;
    Failure(Enums::UpdateError code, const QString &text, const QString &cause = QString(),
            const QString &context = QString());

    // A failed system call: the cause is the text of errnum.
    static Failure fromErrno(int errnum, const QString &context);
    // A leaf's failure that is no system call's, such as a damaged archive.
    static Failure because(const QString &cause, const QString &context = QString());

    bool isFailure() const { return m_code != Enums::UpdateError::NoError; }
    Enums::UpdateError code() const { return m_code; }
    QString text() const { return m_text; }
    QString cause() const { return m_cause; }
    QString context() const { return m_context; }

    // This failure as the caller of the step sees it: its code and text
    // replaced, its cause and context kept.
    Failure reportedAs(Enums::UpdateError code, const QString &text) const;

    // What goes to the caller: "text: cause", or the text alone.
    QString details() const;

private:
    Enums::UpdateError m_code = Enums::UpdateError::NoError;
    QString m_text;
    QString m_cause;
    QString m_context;
};

QDebug operator<<(QDebug debug, const Failure &failure);

} // namespace Kestrune

#endif // KESTRUNE_FAILURE_H
