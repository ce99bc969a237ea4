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
    // Only a page reached over https is offered: the feed came authenticated, the page must too.
    if (update.pageUrl.isValid() && update.pageUrl.scheme() == u"https") {
        m_pageUrl = update.pageUrl;
        m_openPageButton = addButton(tr("Open Download Page"), AcceptRole);
        m_openPageButton->setToolTip(m_pageUrl.toDisplayString());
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
