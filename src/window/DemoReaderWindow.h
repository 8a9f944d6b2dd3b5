#pragma once
// "模拟读写器": the simulated reader's window in demo mode. A person lays cards on the simulated
// reader (a new blank card, one with a 7-byte serial, a card issued before, a card with foreign
// keys), takes them away,
// and sees the card's sectors as a reader could read them, the blocks the last issuing step
// wrote marked, and the text of the data blocks among them. Also what marks the main window as
// the demo's.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "reader/MifareClassic.h"
#include "reader/SimulatedReader.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace numora::window {

class TForm1;

class DemoReaderWindow : public QWidget {
public:
    explicit DemoReaderWindow(reader::SimulatedReader& reader, QWidget* parent = nullptr);

    QPushButton* PlaceBlankButton;
    QPushButton* PlaceSevenByteButton;  // a new blank card with a 7-byte serial
    QPushButton* PlaceIssuedButton;
    QPushButton* PlaceForeignButton;
    QPushButton* TakeAwayButton;
    QLabel* FieldLabel;   // which card lies on the reader
    QLabel* BuzzerLabel;  // the buzzer's last sound
    QLabel* WrittenLabel;  // the blocks the last step wrote, and the text of the data blocks among them
    QPlainTextEdit* SectorView;  // the lines of those blocks marked

    void placeBlankCard();
    // A new blank card whose serial is 7 bytes (issued only under aes-cmac).
    void placeSevenByteCard();
    // Lays the card issued before that was taken away last; nothing when there is none.
    void placeIssuedCard();
    void placeForeignCard();
    void takeCardAway();
    // Shows the reader's field and buzzer as they are now.
    void refresh();
    // The blocks (card addresses, ascending) that the last step to write to the card on the
    // reader wrote: the writes after its last selection that wrote anything (rf_card, then
    // rf_wr_card). Empty for a card just laid down.
    const std::vector<std::int32_t>& writtenBlocks() const { return written_; }

private:
    // Takes the reader's log of calls: the buzzer, the blocks written.
    void followCalls();
    void showWritten();
    std::uint32_t newSerial();
    void place(std::shared_ptr<reader::MifareClassic1K> card);
    void layAside(std::shared_ptr<reader::MifareClassic1K> card);

    reader::SimulatedReader& reader_;
    std::mt19937 random_;
    std::vector<std::shared_ptr<reader::MifareClassic1K>> issuedAside_;
    QTimer* poll_;
    QTimer* buzzerOff_;
    QString shown_;
    std::vector<std::int32_t> written_;
    bool selectedSinceWrite_ = true;  // the next write starts a new step
};

// Marks the main window as the demo station's: its title, its status bar, and the info box's
// first lines, which say what to click.
void ShowDemoStation(TForm1& form);

// True when a sector of the card carries this system's access bytes: the card was issued before.
bool CarriesIssuedSector(const reader::MifareClassic1K& card);

}  // namespace numora::window
