#pragma once

#include <QDialog>

class Pendant;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

// "Pendant...": where the page is served, its link and access code, and a QR code of the
// link for a phone. Serving on another address than this computer's own is the operator's
// explicit choice, and the box says what it exposes. It lists the devices signed in, each of
// which the operator can sign out.
class PendantBox : public QDialog {
    Q_OBJECT
public:
    // english: the page's language as the program shows it now.
    PendantBox(Pendant& pendant, bool english, QWidget* parent = nullptr);

private:
    void toggle();
    void showState();
    void showDevices();
    void signOut();

    Pendant& m_pendant;
    bool m_english;
    QComboBox* m_address;
    QSpinBox* m_port;
    QPushButton* m_serve;
    QLabel* m_link;
    QLabel* m_code;
    QLabel* m_qr;
    QLabel* m_exposure;
    QLabel* m_wrong;
    QTreeWidget* m_devices;
    QPushButton* m_signOut;
    QTimer* m_refresh;
};
