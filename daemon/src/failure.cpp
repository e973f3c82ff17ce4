/*
 * Builds and rewrites the failure values passed up from failed steps. reportedAs() keeps the
 * innermost cause while each level sets its own code and text, and details() joins text and cause
 * for the caller.
 */
#include "failure.h"

#include <cstring>

namespace Kestrune {

Failure::Failure(Enums::UpdateError code, const QString &text, const QString &cause, const QString &context)
    : m_code(code)
    , m_text(text)
    , m_cause(cause)
    , m_context(context)
{
}

Failure Failure::fromErrno(int errnum, const QString &context)
{
    return because(QString::fromLocal8Bit(std::strerror(errnum)), context);
}

Failure Failure::because(const QString &cause, const QString &context)
{
    // The code is IOError and the text is empty until a caller's reportedAs() supplies them.
    return Failure(Enums::UpdateError::IOError, QString(), cause, context);
}

Failure Failure::reportedAs(Enums::UpdateError code, const QString &text) const
{
    Failure reported = *this;
    reported.m_code = code;
    // A failure that had a text but no cause yet keeps its text as the cause.
    if (reported.m_cause.isEmpty())
        reported.m_cause = m_text;
    reported.m_text = text;
    return reported;
}

QString Failure::details() const
{
    if (m_cause.isEmpty())
        return m_text;
    if (m_text.isEmpty())
        return m_cause;
    // For example, text "Failed to write update images" and cause "No space left on device" give
    // "Failed to write update images: No space left on device".
    return QStringLiteral("%1: %2").arg(m_text, m_cause);
}

QDebug operator<<(QDebug debug, const Failure &failure)
{
    const QDebugStateSaver saver(debug);
    debug << failure.code() << failure.details();
    if (!failure.context().isEmpty())
        debug << failure.context();
    return debug;
}

} // namespace Kestrune
