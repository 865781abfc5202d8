/*
 * Builds the box from which the operator starts and stops the serving, and keeps it in step with
 * the pendant by polling. toggle() turns the chosen address and port into a start or a stop, and
 * showState() then reads the result back from the pendant, so the widgets tell what it reports and
 * not what was asked for. A timer runs the same showState() once a second, and that calls
 * showDevices() to rebuild the device list. The box holds the pendant by reference, so the pendant
 * must outlive it; closing the box does not stop the serving.
 */
#include "pendantbox.h"

#include "access.h"
#include "messages.h"
#include "pendant.h"
#include "qrcode.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSpinBox>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>


namespace {
// Offered while nothing is served; a pendant already serving has its own port shown instead.
constexpr quint16 kDefaultPort = 8765;
// Each pixel of the code's image becomes a block of 5 by 5: an image 33 pixels wide is shown 165
// wide. The scaling is Qt's default, without smoothing, so the edges stay sharp for a camera.
constexpr int kQrScale = 5;
} // namespace

// The Serve button gets no text while it is made: the showState() at the end supplies it. That
// call touches nearly every widget, so it must stay after all of them exist.
PendantBox::PendantBox(Pendant& pendant, bool english, QWidget* parent)
    : QDialog(parent), m_pendant(pendant), m_english(english)
{
    setObjectName(QStringLiteral("pendantBox"));
    setWindowTitle(OperatorText::tr("Pendant"));
    m_address = new QComboBox(this);
    m_address->setObjectName(QStringLiteral("pendantAddress"));
    // Each entry carries its address as item data, since the first and last labels are words and
    // toggle() needs something it can parse. The first entry added becomes the current one, so
    // without a choice by the operator the page is served to this computer only.
    m_address->addItem(OperatorText::tr("This computer only"), QStringLiteral("127.0.0.1"));
    // Only IPv4 addresses are listed, and loopback ones are left out because the entry above
    // already stands for them.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            m_address->addItem(a.toString(), a.toString());
    m_address->addItem(OperatorText::tr("Every address of this computer"), QStringLiteral("0.0.0.0"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("pendantPort"));
    m_port->setRange(1, 65535);
    m_port->setValue(kDefaultPort);
    m_serve = new QPushButton(this);
    m_serve->setObjectName(QStringLiteral("pendantServe"));
    m_link = new QLabel(this);
    m_link->setObjectName(QStringLiteral("pendantLink"));
    m_link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // A click opens the system's browser; without this the label would only emit a signal, which
    // nothing here is connected to.
    m_link->setOpenExternalLinks(true);
    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("pendantCode"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = m_code->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    m_code->setFont(big);
    m_qr = new QLabel(this);
    m_qr->setObjectName(QStringLiteral("pendantQr"));
    m_qr->setAlignment(Qt::AlignCenter);
    m_exposure = new QLabel(this);
    m_exposure->setWordWrap(true);
    m_wrong = new QLabel(this);
    m_wrong->setObjectName(QStringLiteral("pendantWrong"));
    // What the shop's own code must be, and where it comes from.
    auto* shopCode = new QLabel(OperatorText::tr("A shop's own code comes from --pendant-code-file "
                                                 "or KERFLINE_PENDANT_CODE, and must be hard to "
                                                 "guess: at least 16 digits, 12 letters, or 9 "
                                                 "letters and digits mixing upper and lower case, "
                                                 "not counting runs, sequences and repeats."),
                                this);
    shopCode->setObjectName(QStringLiteral("pendantShopCode"));
    shopCode->setWordWrap(true);

    auto* where = new QHBoxLayout;
    where->addWidget(m_address, 1);
    where->addWidget(m_port);
    where->addWidget(m_serve);
    auto* form = new QFormLayout;
    form->addRow(OperatorText::tr("Listen on"), where);
    form->addRow(OperatorText::tr("Link"), m_link);
    form->addRow(OperatorText::tr("Access code"), m_code);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(OperatorText::tr("Close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The devices signed in: where from, since when, last seen, pages open.
    m_devices = new QTreeWidget(this);
    m_devices->setObjectName(QStringLiteral("pendantDevices"));
    m_devices->setRootIsDecorated(false);
    m_devices->setHeaderLabels({OperatorText::tr("Device"), OperatorText::tr("Signed in"),
                                OperatorText::tr("Last seen"), OperatorText::tr("Pages")});
    m_devices->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_devices->setMaximumHeight(m_devices->fontMetrics().height() * 7);
    m_signOut = new QPushButton(OperatorText::tr("Sign out"), this);
    m_signOut->setObjectName(QStringLiteral("pendantSignOut"));
    connect(m_signOut, &QPushButton::clicked, this, &PendantBox::signOut);
    connect(m_devices, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_signOut->setEnabled(!m_devices->selectedItems().isEmpty()); });
    auto* devices = new QHBoxLayout;
    devices->addWidget(m_devices, 1);
    devices->addWidget(m_signOut, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_qr);
    layout->addWidget(m_exposure);
    layout->addWidget(m_wrong);
    layout->addWidget(new QLabel(OperatorText::tr("Signed-in devices"), this));
    layout->addLayout(devices);
    layout->addWidget(shopCode);
    layout->addWidget(buttons);

    // Where it already serves, shown as it is.
    if (m_pendant.isServing()) {
        const QString host = m_pendant.listenAddress().toString();
        const int at = m_address->findData(host);
        // An address that is not in the list is added at its end. With three entries, findData()
        // gives -1, the new one gets index 3, and count() - 1 selects it.
        if (at < 0)
            m_address->addItem(host, host);
        m_address->setCurrentIndex(at < 0 ? m_address->count() - 1 : at);
        m_port->setValue(m_pendant.url().port());
    }
    connect(m_serve, &QPushButton::clicked, this, &PendantBox::toggle);
    m_refresh = new QTimer(this);
    connect(m_refresh, &QTimer::timeout, this, &PendantBox::showState);
    // The count of wrong codes and the devices change while the box is open, and no signal of the
    // pendant is connected here, so the box asks again each second.
    m_refresh->start(1000);
    showState();
}

void PendantBox::toggle()
{
    if (m_pendant.isServing()) {
        m_pendant.stop();
    } else {
        PendantOptions options;
        // The item's data is read, not its text, which may be a translated phrase.
        options.address = QHostAddress(m_address->currentData().toString());
        // The cast loses nothing: the spin box is limited to 1 to 65535.
        options.port = static_cast<quint16>(m_port->value());
        options.english = m_english;
        QString error;
        if (!m_pendant.start(options, &error))
            QMessageBox::warning(this, windowTitle(), OperatorText::tr("The pendant cannot start: %1").arg(error));
    }
    // Also reached after a failed start: the pendant then tells whether it serves, and the button
    // and fields follow that.
    showState();
}

// Safe to call at any time once the box is built, as it sets each widget from the pendant's
// present state and keeps nothing of its own between calls.
void PendantBox::showState()
{
    const bool serving = m_pendant.isServing();
    m_serve->setText(serving ? OperatorText::tr("Stop serving") : OperatorText::tr("Serve"));
    // Address and port are read only when serving starts, so they are locked meanwhile: a change
    // would show a place where the page is not.
    m_address->setEnabled(!serving);
    m_port->setEnabled(!serving);
    m_wrong->setText(serving ? OperatorText::tr("Wrong codes tried: %1").arg(m_pendant.wrongCodes()) : QString());
    // Done before the early return below, so that the list is also brought up to date when serving
    // has stopped.
    showDevices();
    if (!serving) {
        m_link->clear();
        m_code->clear();
        m_qr->clear();
        m_exposure->clear();
        return;
    }
    const QString link = m_pendant.url().toString();
    // The link goes into rich text, so characters such as & must be escaped. Both %1 are filled by
    // the one arg() call.
    m_link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(link.toHtmlEscaped()));
    m_code->setText(PendantAccess::grouped(m_pendant.code()));
    // The image is made from linkWithCode(), while the label above shows the plain url() and the
    // code has a line of its own.
    const QImage qr = qrCode(m_pendant.linkWithCode().toString());
    m_qr->setPixmap(QPixmap::fromImage(qr.scaled(qr.size() * kQrScale)));
    m_qr->setToolTip(OperatorText::tr("Scan with a phone to open the page."));
    m_exposure->setText(m_pendant.listenAddress().isLoopback()
                            ? OperatorText::tr("Only this computer can open the page.")
                            : OperatorText::tr("Anyone on the network who has the code can watch the run and "
                                 "stop it.") +
                                  QLatin1Char(' ') + OperatorText::tr("Scan with a phone to open the page."));
}

// The list is thrown away and filled again on each refresh. The selection would be lost every
// second, so it is carried over by the device's number, not by its row, which may shift when
// devices come or go.
void PendantBox::showDevices()
{
    // An item can be current without being selected, hence both tests. 0 stands for no selection.
    const quint64 selected = m_devices->currentItem() && m_devices->currentItem()->isSelected()
                                 ? m_devices->currentItem()->data(0, Qt::UserRole).toULongLong()
                                 : 0;
    m_devices->clear();
    // Times of today are shown without their date. The day is compared after the change to local
    // time, as the UTC date can differ around midnight.
    const auto shown = [](const QDateTime& utc) {
        const QDateTime local = utc.toLocalTime();
        return local.date() == QDate::currentDate() ? local.time().toString(QStringLiteral("HH:mm:ss"))
                                                     : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    for (const Pendant::Device& d : m_pendant.devices()) {
        // A device with a page open is seen "now"; its last time counts only once its pages are at
        // 0.
        auto* item = new QTreeWidgetItem(m_devices, {d.from.toString(), shown(d.signedIn),
                                                     d.pages ? OperatorText::tr("now") : shown(d.lastSeen),
                                                     QString::number(d.pages)});
        // Both the restored selection and signOut() find the device by this number.
        item->setData(0, Qt::UserRole, QVariant::fromValue(d.number));
        if (d.number == selected)
            m_devices->setCurrentItem(item);
    }
    // Set again after the rebuild, since the device selected before may be gone from the list.
    m_signOut->setEnabled(!m_devices->selectedItems().isEmpty());
}

void PendantBox::signOut()
{
    // The list follows at its next refresh, once the pendant has done it.
    for (QTreeWidgetItem* item : m_devices->selectedItems())
        m_pendant.signOut(item->data(0, Qt::UserRole).toULongLong());
}
