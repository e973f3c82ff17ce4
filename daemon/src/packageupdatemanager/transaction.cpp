#include "transaction.h"

namespace Kestrune {
namespace PackageUpdates {

Transaction::Transaction(QObject *parent)
    : QObject(parent)
{
}

void Transaction::cancel()
{
    deleteLater();
    emit failure(QStringLiteral("Transaction cancelled"));
    emit finished();
}

bool Transaction::allowsEarlyRestore() const
{
    return false;
}

QString Transaction::failureText(const QString &details)
{
    return details.isEmpty() ? QStringLiteral("Package manager transaction failed") : details;
}

} // namespace PackageUpdates
} // namespace Kestrune
