#pragma once

#include "commandline.h"
#include "runmodel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct BusOptions;
class NoteWriter;
class RunSession;
class ShopBus;

// --mqtt URL and its options: the command published to the shop's message broker.
class CliBus {
public:
    CliBus();
    ~CliBus();
    static void addOptions(CommandLine& cl);
    // The broker and who we are on it: --mqtt URL, --mqtt-user, --mqtt-password-file (or
    // KERFLINE_MQTT_PASSWORD) and --mqtt-ca; a usage error's exit status when they do not do.
    static std::optional<int> readBroker(const CommandLine& cl, BusOptions* options);
    // Connects in the background when asked to; a usage error's exit status otherwise. What
    // the bus has to say goes to notes, which must outlive it.
    std::optional<int> start(const CommandLine& cl, RunSession& session, NoteWriter& notes);
    bool isOn() const { return m_bus != nullptr; }
    // Waits a while for the broker to take what the command said, and says what it did not
    // confirm or refused; false when it refused any.
    bool finish();


private:
    ShopBus* m_bus = nullptr; // the session's
    int m_waitMs = 5000;
    QString m_station;
    std::shared_ptr<std::atomic<bool>> m_quiet = std::make_shared<std::atomic<bool>>(false);
};
