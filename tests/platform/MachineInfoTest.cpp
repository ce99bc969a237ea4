/*
 * Checks Platform::localizedHostName against machine-info files written into a temporary folder.
 * Each parameter gives the file's bytes, or none at all, and the expected name. A null expectation
 * means the machine's own host name from QSysInfo is the answer. The cases cover double, single
 * and no quoting, backslash escapes, non-ASCII text, other keys and comments, a missing final line
 * feed, empty values, an empty file and no file.
 */
#include "MachineInfo.h"

#include "QtPrinting.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The lambda at the end of the instantiation turns the label into the test name, so the label must
// be unique among the cases and a valid test-name identifier.
struct MachineInfoCase {
    const char *label;
    QByteArray content; // none of the machine-info file when null
    QString expected; // the host name when null
};

class LocalizedHostNameTest : public ::testing::TestWithParam<MachineInfoCase>
{
};

TEST_P(LocalizedHostNameTest, ReadsThePrettyHostNameElseTheHostName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("machine-info"));
    // A null QByteArray skips the write, so the path does not exist. An empty literal is not null
    // and produces an empty file, which is what keeps "emptyFile" distinct from "noFile".
    if (!GetParam().content.isNull()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().content);
    }
    // Cases with no usable pretty name expect the fallback, read at run time, because the host
    // name differs from machine to machine.
    const QString expected = GetParam().expected.isNull() ? QSysInfo::machineHostName() : GetParam().expected;

    EXPECT_EQ(Platform::localizedHostName(path), expected);
}

// As hostnamectl writes the file: quoted and backslash-escaped when the name needs it.
INSTANTIATE_TEST_SUITE_P(
    MachineInfoFiles,
    LocalizedHostNameTest,
    ::testing::Values(
        MachineInfoCase{"quoted", "PRETTY_HOSTNAME=\"Studio Mac\"\n", QStringLiteral("Studio Mac")},
        MachineInfoCase{"unquoted", "PRETTY_HOSTNAME=Studio\n", QStringLiteral("Studio")},
        MachineInfoCase{"singleQuoted", "PRETTY_HOSTNAME='Mac mini (2)'\n", QStringLiteral("Mac mini (2)")},
        MachineInfoCase{"escaped", "PRETTY_HOSTNAME=\"Mac \\\"Pro\\\" \\\\ \\$HOME\"\n", QStringLiteral("Mac \"Pro\" \\ $HOME")},
        MachineInfoCase{"nonAscii", "PRETTY_HOSTNAME=\"K\xc3\xbc""che iMac\"\n", QStringLiteral("Küche iMac")},
        MachineInfoCase{"amongOtherKeys", "# set by hostnamectl\nCHASSIS=desktop\nPRETTY_HOSTNAME=\"Mac's MacBook\"\nDEPLOYMENT=production\n",
                        QStringLiteral("Mac's MacBook")},
        MachineInfoCase{"noFinalLineFeed", "PRETTY_HOSTNAME=\"Café-Rechner\"", QStringLiteral("Café-Rechner")},
        MachineInfoCase{"otherKeysOnly", "CHASSIS=laptop\nICON_NAME=computer-laptop\n", QString()},
        MachineInfoCase{"commentedOut", "#PRETTY_HOSTNAME=\"Old Name\"\n", QString()},
        MachineInfoCase{"emptyValue", "PRETTY_HOSTNAME=\n", QString()},
        MachineInfoCase{"emptyQuoted", "PRETTY_HOSTNAME=\"\"\n", QString()},
        MachineInfoCase{"emptyFile", "", QString()},
        MachineInfoCase{"noFile", QByteArray(), QString()}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
