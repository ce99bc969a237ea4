#pragma once

#include <QMessageBox>
#include <QUrl>
#include <QVersionNumber>

class QPushButton;

namespace Platform {
struct UpdateInfo;
}

// Tells the user what an update check found. It is never modal: a check runs in the
// background and its answer must not hold up anything else.
class UpdateDialog : public QMessageBox
{
    Q_OBJECT

public:
    explicit UpdateDialog(QWidget *parent = nullptr);

    // A newer release; offers to open its page in the browser when the user may be sent there
    // (an https page with a host).
    void showAvailable(const Platform::UpdateInfo &update, const QVersionNumber &currentVersion);
    void showUpToDate(const QVersionNumber &currentVersion);
    void showFailure(const QString &reason);

    // The "Open Download Page" button; null unless a newer release with a page is shown.
    QPushButton *openPageButton() const { return m_openPageButton; }

private:
    void present(Icon icon, const QString &text, const QString &informativeText);
    void onButtonClicked(QAbstractButton *button);

    QPushButton *m_openPageButton = nullptr;
    QUrl m_pageUrl;
};
