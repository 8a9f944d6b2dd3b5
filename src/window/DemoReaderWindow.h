#pragma once
// "模拟读写器": the simulated reader's window in demo mode. A person lays cards on the simulated
// reader (a new blank card, a card issued before, a card with foreign keys), takes them away,
// and sees the card's sectors as a reader could read them.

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

namespace numora {

class DemoReaderWindow : public QWidget {
public:
    explicit DemoReaderWindow(reader::SimulatedReader& reader, QWidget* parent = nullptr);

    QPushButton* PlaceBlankButton;
    QPushButton* PlaceIssuedButton;
    QPushButton* PlaceForeignButton;
    QPushButton* TakeAwayButton;
    QLabel* FieldLabel;   // which card lies on the reader
    QLabel* BuzzerLabel;  // the buzzer's last sound
    QPlainTextEdit* SectorView;

    void placeBlankCard();
    // Lays the card issued before that was taken away last; nothing when there is none.
    void placeIssuedCard();
    void placeForeignCard();
    void takeCardAway();
    // Shows the reader's field and buzzer as they are now.
    void refresh();

private:
    std::uint32_t newSerial();
    void place(std::shared_ptr<reader::MifareClassic1K> card);
    void layAside(std::shared_ptr<reader::MifareClassic1K> card);

    reader::SimulatedReader& reader_;
    std::mt19937 random_;
    std::vector<std::shared_ptr<reader::MifareClassic1K>> issuedAside_;
    QTimer* poll_;
    QTimer* buzzerOff_;
    QString shown_;
};

// True when a sector of the card carries this system's access bytes: the card was issued before.
bool CarriesIssuedSector(const reader::MifareClassic1K& card);

}  // namespace numora
