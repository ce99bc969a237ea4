#include "UpdateDialog.h"

#include "UpdateFeed.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QTextDocument>

UpdateDialog::UpdateDialog(QWidget *parent)
    : QMessageBox(parent)
{
    setWindowTitle(tr("Software Update"));
    setWindowModality(Qt::NonModal);
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QMessageBox::buttonClicked, this, &UpdateDialog::onButtonClicked);
}

void UpdateDialog::showAvailable(const Platform::UpdateInfo &update, const QVersionNumber &currentVersion)
{
    present(Information,
            tr("%1 %2 is available.").arg(QGuiApplication::applicationDisplayName(), update.version.toString()),
            tr("You have version %1.").arg(currentVersion.toString()));
    if (Platform::UpdateFeed::isReleasePage(update.pageUrl)) {
        m_pageUrl = update.pageUrl;
        m_openPageButton = addButton(tr("Open Download Page"), AcceptRole);
        // A tooltip that looks like markup is shown as markup: the address must read as it is.
        m_openPageButton->setToolTip(Qt::convertFromPlainText(m_pageUrl.toDisplayString(), Qt::WhiteSpaceNormal));
        setDefaultButton(m_openPageButton);
    }
}

void UpdateDialog::showUpToDate(const QVersionNumber &currentVersion)
{
    present(Information,
            tr("%1 is up to date.").arg(QGuiApplication::applicationDisplayName()),
            tr("Version %1 is the newest version available.").arg(currentVersion.toString()));
}

void UpdateDialog::showFailure(const QString &reason)
{
    present(Warning, tr("The check for updates failed."), reason);
}

void UpdateDialog::present(Icon icon, const QString &text, const QString &informativeText)
{
    // One dialog shows the latest answer; the buttons of an earlier one go with it.
    for (QAbstractButton *button : buttons()) {
        removeButton(button);
        button->deleteLater();
    }
    m_openPageButton = nullptr;
    m_pageUrl.clear();
    setIcon(icon);
    setText(text);
    // The reason for a failure can hold what a server sent: never let it read as markup.
    setInformativeText(Qt::convertFromPlainText(informativeText, Qt::WhiteSpaceNormal));
    setDefaultButton(addButton(Close));
    show();
    raise();
    activateWindow();
}

void UpdateDialog::onButtonClicked(QAbstractButton *button)
{
    if (button == m_openPageButton) {
        QDesktopServices::openUrl(m_pageUrl);
    }
}
