/*
 * Checks isValidMailAddress against a table of addresses and the verdict each must get; rule_data
 * builds the table and Qt Test runs rule once for each row.
 */
#include "crash/assistant/mail_address.h"

#include <QTest>

using vantrel::crash::isValidMailAddress;

class TestMailAddress : public QObject {
    Q_OBJECT
private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        // The accepted rows show that letters of either case, digits, dot, plus, minus and
        // underscore may appear, and that one dot after the at is enough, even with two dots in a
        // row, as long as it is not right after the at or last.
        QTest::newRow("plain") << "ann@example.com" << true;
        QTest::newRow("every allowed character") << "A.b+c-d_9@x-1.Y_z.org" << true;
        QTest::newRow("dot later after the at") << "a@b.c" << true;
        QTest::newRow("two dots after the at") << "a@b..c" << true;
        // Each rejected row breaks one condition: an empty address, a missing or second at, a dot
        // in the wrong place, a blank, other punctuation or a letter outside A to Z.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no at") << "ann.example.com" << false;
        QTest::newRow("no dot after the at") << "ann@example" << false;
        QTest::newRow("dot only before the at") << "ann.b@example" << false;
        QTest::newRow("dot directly after the at") << "ann@.example.com" << false;
        QTest::newRow("begins with a dot") << ".ann@example.com" << false;
        QTest::newRow("ends with a dot") << "ann@example.com." << false;
        QTest::newRow("blank inside") << "ann smith@example.com" << false;
        QTest::newRow("trailing blank") << "ann@example.com " << false;
        QTest::newRow("second at") << "ann@home@example.com" << false;
        QTest::newRow("begins with the at") << "@example.com" << false;
        QTest::newRow("only the at and a dot") << "@." << false;
        QTest::newRow("other punctuation") << "ann!@example.com" << false;
        QTest::newRow("letter outside A to Z") << QString::fromUtf8("änn@example.com") << false;
    }
    void rule()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(isValidMailAddress(address), valid);
    }
};

QTEST_APPLESS_MAIN(TestMailAddress)
#include "tst_mail_address.moc"
