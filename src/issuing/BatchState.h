#pragma once
// Where a batch stands, as BatchControl keeps it on the window's thread, and why it stopped.

namespace numora::issuing {

enum class BatchState {
    Idle,       // no batch started since the window opened
    Preparing,  // 批量写卡 was pressed: the issuing thread prepares the batch
    Running,    // the batch runs: Timer1 ticks (or rests while the reader watches for a card)
    Stopped,    // the batch ended (see StopReason)
};

// Why a batch ended.
enum class StopReason {
    Operator,          // 停止 (also pressed without a batch)
    StartRefused,      // the batch start found the card-system file, the station file, the
                       // journal or the reader's port unusable
    SettingsNotSaved,  // the batch start could not save the parameters
    NumberNotSaved,    // a tick could not save the next number before the write
    JournalFailed,     // a tick could not journal a card's row
    NumberSource,      // the number source ended the batch: a server refused it, the number is
                       // another card's already, or the journal could not say whose it is
    JournalDamaged,    // the whole-file check beside the batch found the journal's file damaged
    Closing,           // the window closes
};

}  // namespace numora::issuing
