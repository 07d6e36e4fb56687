// The window's text rules: the default output path, the number syntax of the
// profile index and the application title.
#include "ui/command_line.h"

#include <QTest>

using namespace vantrel::ui;

class TextRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Valid text: leading spaces but no tabs, one optional sign, then decimal, or hex after $, 0x,
    // x or X. Hex takes 32 bits and wraps, so $FFFFFFFF is -1, and leading zeros don't count
    // toward that limit.
    void numberSyntax_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        const auto ok = [](const char* t, int v) { QTest::newRow(t) << QString(t) << true << v; };
        const auto bad = [](const char* name, const char* t) { QTest::newRow(name) << QString(t) << false << 0; };
        ok("3", 3);
        ok("+3", 3);
        ok("03", 3);
        ok("$3", 3);
        ok("0x3", 3);
        ok("x3", 3);
        ok("X3", 3);
        ok("0X1f", 31);
        ok("-0", 0);
        ok("  2", 2);
        ok("  -1", -1);
        ok("2147483647", 2147483647);
        // Written as a difference because 2147483648 alone is not an int.
        ok("-2147483648", -2147483647 - 1);
        ok("$FFFFFFFF", -1);
        ok("-$7FFFFFFF", -2147483647);
        ok("$000000003", 3);
        bad("trailing space", "3 ");
        bad("point", "1.5");
        bad("word", "two");
        bad("empty", "");
        bad("spaces only", "   ");
        bad("sign only", "-");
        bad("two signs", "+-3");
        bad("space after sign", "- 3");
        bad("prefix only", "$");
        bad("0x only", "0x");
        bad("decimal overflow", "2147483648");
        bad("negative overflow", "-2147483649");
        bad("hex 33 bits", "$100000000");
        bad("hex junk", "$3G");
        bad("tab before", "\t3");
    }
    // Both functions must agree; for invalid text strToIntDef returns its default -1. $FFFFFFFF
    // also gives -1, so only tryStrToInt tells that case apart.
    void numberSyntax()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = tryStrToInt(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
        QCOMPARE(strToIntDef(text, -1), valid ? value : -1);
    }

    // The title is the name after the last slash up to its first dot, with the first letter kept
    // and the rest lowercased: ConVerter gives Converter, VANTREL.EXE gives Vantrel.
    void applicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/vantrel" << "vantrel";
        QTest::newRow("capitals") << "/opt/VANTREL.EXE" << "Vantrel";
        QTest::newRow("first dot") << "/opt/my.tool.bin" << "my";
        QTest::newRow("mixed") << "./ConVerter" << "Converter";
    }
    void applicationTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(applicationTitleFromPath(path), title);
    }
};

QTEST_GUILESS_MAIN(TextRulesTest)
#include "tst_text_rules.moc"
