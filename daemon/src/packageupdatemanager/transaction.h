#ifndef KESTRUNE_PACKAGEUPDATES_TRANSACTION_H
#define KESTRUNE_PACKAGEUPDATES_TRANSACTION_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <Transaction>

namespace Kestrune {
namespace PackageUpdates {

// One job against PackageKit. Created without a parent (a repository
// transaction that wraps it becomes its parent), started once; it ends with
// exactly one of success(), failure() or cancelled(), then finished(), and
// deletes itself on return to the event loop.
class Transaction : public QObject
{
    Q_OBJECT

public:
    explicit Transaction(QObject *parent = nullptr);

Q_SIGNALS:
    void progress(int value);
    void failure(QString details);
    void success();
    void finished();
    void cancelled();

public Q_SLOTS:
    virtual void start() = 0;
    // PackageKit offers no way to stop most transactions, so the default
    // gives up on the result: it reports "Transaction cancelled" at once and
    // lets the PackageKit transaction run on unobserved.
    virtual void cancel();
    // Whether a repository transaction may put the repositories back as soon
    // as this transaction has started rather than after it has finished.
    virtual bool allowsEarlyRestore() const;

protected:
    // A simulated upgrade to target; PackageKit decides nothing on disk.
    static PackageKit::Transaction *simulateUpgrade(const QString &target);
    // The details PackageKit gave for a failed transaction, or a general
    // text when it gave none, so that no failure is reported without words.
    static QString failureText(const QString &details);
    // Reports the outcome, then finished(), and deletes this object later.
    // Nothing of the PackageKit transactions it watched reaches it after
    // that, even before the deletion.
    void finish(bool succeeded, const QString &errorDetails);
    PackageKit::Transaction *watch(PackageKit::Transaction *tx);
    // Keeps the details of tx's last error for the failure report.
    void keepErrorDetails(PackageKit::Transaction *tx);
    QString errorDetails() const;
    void clearErrorDetails();

private Q_SLOTS:
    void onErrorCode(PackageKit::Transaction::Error error, const QString &details);

private:
    QList<QPointer<PackageKit::Transaction>> m_watched;
    QString m_errorDetails;
};

} // namespace PackageUpdates
} // namespace Kestrune

#endif // KESTRUNE_PACKAGEUPDATES_TRANSACTION_H
