// The port settings dialog drawn by Qt: filled from the record, controls
// enabled by their flags, OK writes back, Cancel leaves the record alone.
#include "QtTestApp.h"

#include "comport/V24Dialog.h"
#include "gui/V24DialogView.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// SetUp installs the fixture's view as the one the dialog uses and TearDown removes it, so no
// dialog shown later reaches a destroyed view.
class V24DialogViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TestApp();
        SetV24DialogView(&view);
        // memset clears every byte, padding included, which the byte-wise memcmp in the Cancel
        // test depends on; fields not set below stay zero.
        std::memset(&record, 0, sizeof record);
        record.DatenBits = D_8;
        record.Paritaet = Even;
        record.Baudrate = B__9600;
        record.RXTimeOut = 250;
        record.RXNotification = 20000; // outside the up-down's range
        record.TXTimeOut = 1000;
        record.Schnittstelle = Com__3;
        record.KeinNullZeichen = true;
        // Every control starts enabled, and a test clears single flags.
        for (bool& f : flags)
            f = true;
    }
    void TearDown() override { SetV24DialogView(nullptr); }

    gui::QtV24DialogView view;
    V24ParameterTag record{};
    bool flags[13];
    // The port box lists one entry per device number here, and a chosen index maps back through
    // this table, so index 2 gives device 4 and Com__5.
    const int32_t devices[3] = {0, 2, 4};
};

TEST_F(V24DialogViewTest, OkWritesTheEditedValuesBack)
{
    flags[0] = false; // the data bits may not be changed
    QString caption, cancelText;
    bool dataBitsEnabled = true, portEnabled = false;
    // onShown runs while the dialog is up. It reads the controls, edits them and ends the dialog
    // by clicking a button.
    view.onShown = [&](QDialog& d) {
        caption = d.windowTitle();
        EXPECT_EQ(d.size(), QSize(399, 515));
        cancelText = d.findChild<QPushButton*>("V24_Adjust_cancel")->text();
        auto* ports = d.findChild<QComboBox*>("Schnittstellen_Box");
        portEnabled = ports->isEnabled();
        dataBitsEnabled = d.findChild<QComboBox*>("Datenbit_Box")->isEnabled();
        EXPECT_EQ(ports->count(), 3);
        EXPECT_EQ(ports->currentText(), QString("COM3"));
        EXPECT_EQ(d.findChild<QComboBox*>("Baudrate_Box")->currentText(), QString("9600"));
        EXPECT_EQ(d.findChild<QSpinBox*>("RX_TimeoutEdit")->value(), 250);
        // The up-down's range ends at 10000 while the record holds 20000.
        EXPECT_EQ(d.findChild<QSpinBox*>("Edit_NotificationTime")->maximum(), 10000);
        EXPECT_EQ(d.findChild<QListWidget*>("NullZeichenBox")->currentRow(), 1);

        ports->setCurrentIndex(2);
        d.findChild<QComboBox*>("Baudrate_Box")->setCurrentIndex(7);
        d.findChild<QSpinBox*>("TX_TimeoutEdit")->setValue(5000); // beyond the range: held at 1000
        d.findChild<QSpinBox*>("RX_TimeoutEdit")->setValue(40);
        d.findChild<QListWidget*>("NoStringBox")->setCurrentRow(1);
        d.findChild<QPushButton*>("V24_Adjust_okay")->click();
    };
    // The second argument 0 gives German texts; the Cancel test passes 1 for English.
    TV24_Dialog dialog(nullptr, 0, devices, 3);
    // ShowSettings returns 1 when OK ended the dialog and 2 for Cancel.
    EXPECT_EQ(dialog.ShowSettings(flags, &record), 1);
    EXPECT_EQ(caption, QString("Einstellungen"));
    EXPECT_EQ(cancelText, QString("Abbrechen"));
    EXPECT_FALSE(dataBitsEnabled);
    EXPECT_TRUE(portEnabled);
    EXPECT_EQ(record.Baudrate, B115200);
    EXPECT_EQ(record.TXTimeOut, 1000);
    EXPECT_EQ(record.RXTimeOut, 40);
    EXPECT_EQ(record.RXNotification, 20000) << "a number left alone is not cut to the range";
    EXPECT_TRUE(record.KeinString);
    EXPECT_TRUE(record.KeinNullZeichen);
    EXPECT_EQ(record.Paritaet, Even);
    EXPECT_EQ(record.Schnittstelle, Com__5) << "entry 2 of the device list 0, 2, 4";
}

TEST_F(V24DialogViewTest, CancelLeavesTheRecordAndEnglishTextsShow)
{
    const V24ParameterTag before = record;
    QString caption, cancelText, firstLabel;
    view.onShown = [&](QDialog& d) {
        caption = d.windowTitle();
        cancelText = d.findChild<QPushButton*>("V24_Adjust_cancel")->text();
        firstLabel = d.findChildren<QLabel*>().at(0)->text();
        // The baud rate is changed before Cancel, so an unchanged record shows that nothing was
        // written back.
        d.findChild<QComboBox*>("Baudrate_Box")->setCurrentIndex(0);
        d.findChild<QPushButton*>("V24_Adjust_cancel")->click();
    };
    TV24_Dialog dialog(nullptr, 1, devices, 3);
    EXPECT_EQ(dialog.ShowSettings(flags, &record), 2);
    EXPECT_EQ(caption, QString("Settings"));
    EXPECT_EQ(cancelText, QString("Cancel"));
    EXPECT_EQ(firstLabel, QString("Data Bits"));
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
}

} // namespace
