#pragma once

#include "remembered.h"

#include <QDialog>

struct BusOptions;
class QCheckBox;
class QLabel;
class QLineEdit;

// "Message broker...": whether and where this kerfline publishes its runs, under which
// station name, as which user, and whether a Stop from the broker is heard. The password is
// typed (kept in the system's credential store where there is one, else for this session)
// or comes from a file or KERFLINE_MQTT_PASSWORD; it never goes into the settings.
class BusBox : public QDialog {
    Q_OBJECT
public:
    BusBox(const Remembered::Bus& bus, const QString& status, QWidget* parent = nullptr);

    Remembered::Bus bus() const;
    QString typedPassword() const;

    // The options for the broker: the password typed, else from the file, else from
    // KERFLINE_MQTT_PASSWORD, else from the credential store. False, saying why, when they
    // cannot be made; a password file others may read is taken, with a warning.
    static bool optionsFor(const Remembered::Bus& bus, const QString& typed, BusOptions* options, QString* error,
                           QString* warning = nullptr);
    // The credential store's name for the password of this user at this broker.
    static QString secretName(const Remembered::Bus& bus);

    void accept() override;

private:
    void browse();
    void enable();

    QCheckBox* m_on;
    QLineEdit* m_url;
    QLineEdit* m_station;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_passwordFile;
    QCheckBox* m_allowStop;
    QLabel* m_problem;
};
