#pragma once

#include <cstdint>
#include <vector>

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace ombi::protocol::devices {
enum Receiver_PassKeyEntry_PassKeyCode : int;
} // namespace ombi::protocol::devices

namespace ombi::frontend {

using PassKeyCode = ombi::protocol::devices::Receiver_PassKeyEntry_PassKeyCode;

// A pairing step that follows what the user types or clicks on the device being paired.
class pairing_widget : public QFrame {
    Q_OBJECT
public:
    pairing_widget();
    ~pairing_widget() override = default;

    virtual void set_passkey(const std::vector<std::uint8_t>& passkey) = 0;
    virtual void on_device_pairing_passkey_entry(const PassKeyCode& code) = 0;
    virtual void reset() = 0;

protected:
    QVBoxLayout* m_layout = nullptr;
};

// The passkey a keyboard must type: one cell per digit and an ENTER cell, lit as the receiver
// reports the typing.
class passkey_pairing_widget : public pairing_widget {
    Q_OBJECT
public:
    passkey_pairing_widget();

    void set_passkey(const std::vector<std::uint8_t>& passkey) override;
    void on_device_pairing_passkey_entry(const PassKeyCode& code) override;
    void reset() override;

    enum class cell_state { pending, current, done };

    int digit_count() const { return m_digit_count; }
    int typed_position() const { return m_typed_position; }
    // The cells, digits first, ENTER last; made at the first passkey, entry or look at them
    // (the screen is hidden until a pairing shows it).
    const std::vector<QLabel*>& cells() const;
    cell_state state_of(int cell) const;

private:
    void ensure_cells() const;
    void build_cells(int digits);
    void style_cell(std::size_t index, cell_state state);

    int m_digit_count = 6;
    int m_typed_position = 0;
    QWidget* m_cell_container = nullptr;
    std::vector<QLabel*> m_cells;
    std::vector<cell_state> m_states;
};

} // namespace ombi::frontend
