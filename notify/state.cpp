/*
 * Publishes the headset's state as D-Bus properties of one object, which is exported only while
 * this connection owns the bus name. opened() asks for the name and listens for its gain and loss;
 * the answer or the NameAcquired signal leads to own(), which exports the object, and NameLost or
 * closed() takes it away. update() only stores the state, so it has to come before the announce
 * call that should report it. Announcing compares that state with the one last announced and
 * signals just the differences.
 */
#include "state.h"

#include <utility>
#include <vector>

namespace Veltrac::notify {
namespace {

using companion::charging_word;
using companion::microphone_word;

// RequestName's answers.
constexpr std::uint32_t PRIMARY_OWNER = 1;
constexpr std::uint32_t IN_QUEUE = 2;
constexpr std::uint32_t ALREADY_OWNER = 4;

// The offsets are 0, so property() gets the pointer given at export, the StateService itself. The
// names must agree with those in announce_now() and property().
const sd_bus_vtable HEADSET_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Connected", "b", StateService::property, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Battery", "d", StateService::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Charging", "s", StateService::property, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Microphone", "s", StateService::property, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("TimeToEmpty", "x", StateService::property, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("TimeToFull", "x", StateService::property, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

}  // namespace

StateService::StateService(Bus& bus, std::function<void()> taken)
    : bus_(bus), taken_hook_(std::move(taken)) {
  bus_.add(*this);
}

StateService::~StateService() {
  // The Bus is used here, so it must outlive this object. closed() then drops the slots, whose
  // callbacks hold a pointer to it.
  bus_.remove(*this);
  closed({});
}

void StateService::update(const HeadsetState& state) { state_ = state; }

void StateService::announce() {
  // A change held back here is not lost: announced_ stays as it was, so a later call still finds
  // the difference. Going from 85.0 to 84.0 to 83.0 % meanwhile gives one signal, with 83.0.
  if (owner_ && nothing_queued(bus_.get())) announce_now();
}

void StateService::announce_now() {
  if (!owner_) return;
  std::vector<const char*> changed;
  if (state_.connected != announced_.connected) changed.push_back("Connected");
  if (state_.battery_tenths != announced_.battery_tenths) changed.push_back("Battery");
  if (state_.charging != announced_.charging) changed.push_back("Charging");
  if (state_.microphone != announced_.microphone) changed.push_back("Microphone");
  if (state_.time_to_empty != announced_.time_to_empty) changed.push_back("TimeToEmpty");
  if (state_.time_to_full != announced_.time_to_full) changed.push_back("TimeToFull");
  // A value that changed and came back before it was announced counts as no change.
  if (changed.empty()) return;
  announced_ = state_;
  // sd-bus takes a list of names ended by a null pointer. It gets the values by calling property()
  // for each name, so they come from state_.
  changed.push_back(nullptr);
  sd_bus_emit_properties_changed_strv(bus_.get(), OBJECT_PATH, HEADSET_INTERFACE,
                                      const_cast<char**>(changed.data()));
}

void StateService::opened(sd_bus* bus) {
  // The bus's word that the name is this connection's, whenever it comes:
  // at once, or when the owner before lets it go.
  sd_bus_slot* slot = nullptr;
  // Both matches are set up before the name is requested, so that a signal the request brings
  // about finds its handler in place.
  if (sd_bus_match_signal_async(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameAcquired", on_name, nullptr,
                                this) >= 0)
    acquired_.reset(slot);
  if (sd_bus_match_signal_async(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameLost", on_name, nullptr, this) >= 0)
    lost_.reset(slot);
  // The queue flag makes the bus keep the request when another connection has the name; without it
  // the request would be refused, and no NameAcquired would follow later.
  if (sd_bus_request_name_async(bus, &slot, BUS_NAME, SD_BUS_NAME_QUEUE, on_request_name, this) >=
      0)
    request_.reset(slot);
}

// told_ and state_ outlast the connection: the hook is not called again after a reconnect, and the
// next export starts from the latest state.
void StateService::closed(std::string_view) {
  request_.reset();
  acquired_.reset();
  lost_.reset();
  object_.reset();
  owner_ = false;
}

// The answer to the request and NameAcquired can both report the same gain, so the second call
// must do nothing. If the export fails, owner_ stays false and nothing is announced.
void StateService::own() {
  if (owner_) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus_.get(), &slot, OBJECT_PATH, HEADSET_INTERFACE, HEADSET_VTABLE,
                               this) < 0)
    return;
  object_.reset(slot);
  owner_ = true;
  // A peer that comes now reads the properties; no change is owed to it.
  announced_ = state_;
}

int StateService::on_name(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateService*>(self_pointer);
  const char* name = nullptr;
  // The bus sends these signals for any name the connection gains or loses, so other names are
  // passed over. The read is checked first, as name is still null when it fails.
  if (sd_bus_message_read(message, "s", &name) <= 0 || std::string_view(name) != BUS_NAME) return 0;
  if (sd_bus_message_is_signal(message, nullptr, "NameAcquired")) {
    self.own();
  } else {
    // The matches stay, so a later NameAcquired exports the object again.
    self.object_.reset();
    self.owner_ = false;
  }
  return 0;
}

int StateService::on_request_name(sd_bus_message* reply, void* self_pointer, sd_bus_error*) {
  auto& self = *static_cast<StateService*>(self_pointer);
  // Moving the slot out makes asking() false before own() or the hook runs, while the slot itself
  // lives until this callback returns.
  const BusSlot done = std::move(self.request_);
  std::uint32_t answer = 0;
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_read(reply, "u", &answer) <= 0)
    return 0;
  if (answer == PRIMARY_OWNER || answer == ALREADY_OWNER) {
    self.own();
  } else if (answer == IN_QUEUE && !self.told_) {
    // Another owns it: NameAcquired comes when it lets it go.
    self.told_ = true;
    if (self.taken_hook_) self.taken_hook_();
  }
  return 0;
}

int StateService::property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* self_pointer, sd_bus_error*) {
  // This is the stored state, not the announced one, so a peer that reads between update() and
  // announce() already gets the new values.
  const HeadsetState& state = static_cast<StateService*>(self_pointer)->state_;
  const std::string_view name = property;
  if (name == "Connected") return sd_bus_message_append(reply, "b", state.connected);
  // Tenths become percent, 853 giving 85.3, and -1.0 stands for a level not known.
  if (name == "Battery")
    return sd_bus_message_append(reply, "d",
                                 state.battery_tenths ? *state.battery_tenths / 10.0 : -1.0);
  if (name == "Charging") return sd_bus_message_append(reply, "s", charging_word(state.charging));
  // Seconds, 0 when not known.
  if (name == "TimeToEmpty")
    return sd_bus_message_append(reply, "x",
                                 static_cast<std::int64_t>(state.time_to_empty.value_or(0)));
  if (name == "TimeToFull")
    return sd_bus_message_append(reply, "x",
                                 static_cast<std::int64_t>(state.time_to_full.value_or(0)));
  // Microphone is the one name of the table not tested above.
  return sd_bus_message_append(reply, "s", microphone_word(state.microphone));
}

}  // namespace Veltrac::notify
