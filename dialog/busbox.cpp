/*
 * Edits the broker settings and turns them into the options a connection needs. The constructor
 * fills the fields from the remembered settings, bus() reads them back, and accept() closes the
 * box only when the entries give no error. The check goes through the static optionsFor(), which
 * needs no open box, so options made elsewhere from the same settings follow the same rules. The
 * typed password travels apart from Remembered::Bus, through typedPassword().
 */
#include "busbox.h"

#include "busoptions.h"
#include "filechooser.h"
#include "messages.h"
#include "secretstore.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// The password has no part in bus, so its field starts empty; left empty, it makes optionsFor()
// try the other sources.
BusBox::BusBox(const Remembered::Bus& bus, const QString& status, QWidget* parent) : QDialog(parent)
{
    using OperatorText::tr;
    setObjectName(QStringLiteral("busBox"));
    setWindowTitle(tr("Message broker"));
    m_on = new QCheckBox(tr("Publish the runs to a message broker"), this);
    m_on->setObjectName(QStringLiteral("busOn"));
    m_on->setChecked(bus.on);
    m_url = new QLineEdit(bus.url, this);
    m_url->setObjectName(QStringLiteral("busUrl"));
    m_url->setPlaceholderText(BusOptions::hasTls() ? QStringLiteral("mqtt://broker:1883, mqtts://broker:8883")
                                                   : QStringLiteral("mqtt://broker:1883"));
    m_station = new QLineEdit(bus.station, this);
    m_station->setObjectName(QStringLiteral("busStation"));
    // Shown while the field is empty, and the name optionsFor() then uses.
    m_station->setPlaceholderText(BusOptions::defaultStation());
    m_user = new QLineEdit(bus.user, this);
    m_user->setObjectName(QStringLiteral("busUser"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("busPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    // Shown with the system's separators; bus() turns them back, so the settings hold forward
    // slashes.
    m_passwordFile = new QLineEdit(QDir::toNativeSeparators(bus.passwordFile), this);
    m_passwordFile->setObjectName(QStringLiteral("busPasswordFile"));
    auto* browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, &BusBox::browse);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_passwordFile, 1);
    fileRow->addWidget(browse);
    m_allowStop = new QCheckBox(tr("Allow Stop"), this);
    m_allowStop->setObjectName(QStringLiteral("busAllowStop"));
    m_allowStop->setChecked(bus.allowStop);

    auto* form = new QFormLayout;
    form->addRow(tr("Broker URL"), m_url);
    form->addRow(tr("Station"), m_station);
    form->addRow(tr("User"), m_user);
    form->addRow(tr("Password"), m_password);
    form->addRow(tr("or from the file"), fileRow);
    form->addRow(QString(), m_allowStop);

    auto* kept = new QLabel(SecretStore::available()
                                ? tr("A password typed here is kept in the system's credential store.")
                                : tr("A password typed here is used until kerfline closes; to keep one, "
                                     "name a file that holds it, or set KERFLINE_MQTT_PASSWORD."),
                            this);
    kept->setWordWrap(true);
    auto* stopNote = new QLabel(tr("\"stop\" on kerfline/STATION/stop then stops a run as the Stop "
                                   "button does. Who may send it is the broker's to say, by its "
                                   "users and their access rules."),
                                this);
    stopNote->setWordWrap(true);
    auto* state = new QLabel(status, this);
    state->setObjectName(QStringLiteral("busState"));
    state->setWordWrap(true);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("busProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020"));
    m_problem->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &BusBox::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BusBox::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_on);
    layout->addLayout(form);
    layout->addWidget(kept);
    layout->addWidget(stopNote);
    layout->addWidget(state);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    connect(m_on, &QCheckBox::toggled, this, &BusBox::enable);
    // The check mark was set before toggled was connected, so the fields' first state has to be
    // set by hand.
    enable();
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
}

void BusBox::enable()
{
    // Switched off, the fields keep their text: bus() still returns it, and it is there when
    // publishing is switched on again.
    for (QWidget* w : std::initializer_list<QWidget*>{m_url, m_station, m_user, m_password, m_passwordFile, m_allowStop})
        w->setEnabled(m_on->isChecked());
}

void BusBox::browse()
{
    const QString file = FileChooser::open(this, OperatorText::tr("Password file"),
                                           QFileInfo(m_passwordFile->text()).path());
    // A cancelled chooser gives an empty name, and the field stays as it was.
    if (!file.isEmpty())
        m_passwordFile->setText(QDir::toNativeSeparators(file));
}

Remembered::Bus BusBox::bus() const
{
    Remembered::Bus b;
    b.on = m_on->isChecked();
    // Blanks around a pasted URL or user would also end up in secretName() and make it another
    // name.
    b.url = m_url->text().trimmed();
    b.station = m_station->text().trimmed();
    b.user = m_user->text().trimmed();
    b.passwordFile = QDir::fromNativeSeparators(m_passwordFile->text().trimmed());
    b.allowStop = m_allowStop->isChecked();
    return b;
}

QString BusBox::typedPassword() const
{
    // Not trimmed, unlike the other fields: a blank may be part of a password.
    return m_password->text();
}

void BusBox::accept()
{
    BusOptions options;
    QString error;
    // What is saved must hold no secret, whether publishing is on or not.
    if (BusOptions::hasUserInfo(bus().url))
        BusOptions::parseUrl(bus().url, &options, &error);
    // With publishing off, unfinished entries may be kept, so the full check runs only when it is
    // on. It is left out after an earlier error, whose text it could replace.
    if (error.isEmpty() && m_on->isChecked())
        optionsFor(bus(), typedPassword(), &options, &error);
    if (!error.isEmpty()) {
        m_problem->setText(error);
        m_problem->show();
        return;
    }
    QDialog::accept();
}

QString BusBox::secretName(const Remembered::Bus& bus)
{
    return QStringLiteral("kerfline/mqtt/%1@%2").arg(bus.user, bus.url);
}

// Fills options step by step, so after false they may be half filled and must not be used.
bool BusBox::optionsFor(const Remembered::Bus& bus, const QString& typed, BusOptions* options, QString* error,
                        QString* warning)
{
    if (!BusOptions::parseUrl(bus.url, options, error))
        return false;
    options->station = bus.station.isEmpty() ? BusOptions::defaultStation() : bus.station;
    if (const QString problem = BusOptions::stationProblem(options->station); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    options->user = bus.user;
    options->allowStop = bus.allowStop;
    // A typed password wins and the file is not asked for, so a wrong file name does not matter
    // then.
    if (!typed.isEmpty())
        options->password = typed;
    else if (!BusOptions::passwordFrom(bus.passwordFile, &options->password, error, warning))
        return false;
    // The store is asked last, and only with a user name, since its entries are named by user and
    // broker. Finding nothing is no error here: the password then stays empty.
    if (options->password.isEmpty() && !bus.user.isEmpty())
        options->password = SecretStore::load(secretName(bus));
    return true;
}
