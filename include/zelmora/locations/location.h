/// \file
/// ZMLocation: a named place — one coordinate with a name, a type, a URL and an icon — that
/// announces on the default notification center when it is established and whenever one of
/// those five attributes is replaced. Three shared special locations stand for nowhere, anywhere
/// and a restricted position.
///
/// Notifications. Each carries the location itself (the very shared reference that its owners
/// hold) as its object, and no user info; observers run synchronously on the thread that makes
/// the change, so what they read is the location as it is at that point:
///   - ZMLocationEstablishedNotification: posted by an initializer given notify, a name and a
///     coordinate (after every field is stored), and by setCoordinate() on a live location that
///     had no coordinate (before the new one is stored: the observer still reads null);
///   - ZMLocationMovedNotification: posted by every writing operation on a live location,
///     after the new object is stored;
///   - ZMLocationForgottenNotification: reserved; nothing in the library posts it.
/// A location is live from the end of its initializer on. While it is being initialised and
/// while it is torn down (the destructor) it posts nothing, and a location that no initializer
/// ran on (a plain ZMLocation()) never posts.
///
/// A writing operation changes something only when it is given another object than the one the
/// field holds: identity, not equality, decides, so an equal but different text or coordinate
/// is a change, and the very same object (null for null included) is none. The location keeps
/// the objects it is given and copies none of them; a change made inside a held object (a new
/// latitude set on its coordinate) is not a change of the location and posts nothing.
///
/// Threads: a location is a plain object. Reading it from several threads is safe; changing it
/// while another thread reads or changes it is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/locations/location_protocol.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

/// The name of the notification that a location has a name and a position for the first
/// time: the text "zelmora.location.established".
extern ZELMORA_EXPORT const char ZMLocationEstablishedNotification[];
/// The name of the notification that one of a live location's attributes was replaced: the
/// text "zelmora.location.moved".
extern ZELMORA_EXPORT const char ZMLocationMovedNotification[];
/// The name reserved for a location that is forgotten, the text "zelmora.location.forgotten";
/// nothing in the library posts it.
extern ZELMORA_EXPORT const char ZMLocationForgottenNotification[];

/// A named place that announces when it is established and whenever it changes; see the
/// header's description for the notifications, identity and threads.
class ZELMORA_EXPORT ZMLocation : public zelmora::platform::Object, public ZMLocationProtocol {
 public:
  /// The library's text type.
  using Text = zelmora::platform::Text;
  /// The opaque picture type of icons.
  using Image = zelmora::platform::Image;

  /// \name Making locations
  /// Each answers a new, fully initialised ZMLocation: the initializer runs on the already
  /// shared object, so an established notification carries the reference that the caller
  /// receives.
  ///@{

  /// initWithCoordinate(coordinate, name).
  static std::shared_ptr<ZMLocation> locationWithCoordinate(
      std::shared_ptr<ZMCoordinate> coordinate, Text name);
  /// initWithCoordinate(coordinate, name, type, url, icon).
  static std::shared_ptr<ZMLocation> locationWithCoordinate(
      std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
      std::shared_ptr<Image> icon);
  /// initWithCoordinate(coordinate, name, type, url, icon, notify).
  static std::shared_ptr<ZMLocation> locationWithCoordinate(
      std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
      std::shared_ptr<Image> icon, bool notify);
  /// initCopy(source).
  static std::shared_ptr<ZMLocation> locationWithCopy(const ZMLocationProtocol* source);

  /// The shared special location of a kind: 0 nowhere, 1 anywhere, any other value restricted.
  /// The first request for a kind creates it with initWithCoordinate(coordinate, name) from a
  /// fresh special coordinate of that kind and the name "Nowhere", "Anywhere" or "Restricted",
  /// which posts its one established notification; every later request answers the same
  /// object, which lives until the process ends. Requests from several threads at once are
  /// safe: one of them creates and announces the location while the others wait for it. An
  /// observer of that announcement may ask for special locations itself, but must not wait for
  /// another thread that does.
  static std::shared_ptr<ZMLocation> specialLocation(std::int32_t kind);
  ///@}

  /// A location that only the root object's initialisation ran on: every field null, and it
  /// never posts. Give it one of the initializers below to make it live.
  ZMLocation() = default;
  /// Tears down without posting: clears the five fields with notification off.
  ~ZMLocation() override;
  /// A C++ copy would bypass the notifications; copy() makes a proper one.
  ZMLocation(const ZMLocation&) = delete;
  /// A C++ copy would bypass the notifications; copy() makes a proper one.
  ZMLocation& operator=(const ZMLocation&) = delete;

  /// \name Initializers
  /// They work on an existing object, which keeps its class; a derived class's factory makes
  /// its shared object and then calls one. Each leaves the location live. An initializer that
  /// is to post, on an object that no std::shared_ptr owns, throws std::logic_error before it
  /// changes anything: such an object cannot be named in a notification.
  ///@{

  /// The designated initializer: stores every argument with notification off, then posts
  /// ZMLocationEstablishedNotification when notify is true and both name and coordinate are
  /// present. Note that type comes before url.
  void initWithCoordinate(std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
                          std::shared_ptr<Image> icon, bool notify);
  /// With notify true.
  void initWithCoordinate(std::shared_ptr<ZMCoordinate> coordinate, Text name, Text type, Text url,
                          std::shared_ptr<Image> icon) {
    initWithCoordinate(std::move(coordinate), std::move(name), std::move(type), std::move(url),
                       std::move(icon), true);
  }
  /// With type, URL and icon null, and notify true.
  void initWithCoordinate(std::shared_ptr<ZMCoordinate> coordinate, Text name) {
    initWithCoordinate(std::move(coordinate), std::move(name), nullptr, nullptr, nullptr, true);
  }
  /// The designated initializer with source's five objects, read through its protocol
  /// operations, and notify false: it never posts. A null source gives every field null.
  void initCopy(const ZMLocationProtocol* source);
  ///@}

  /// \name Attributes
  /// Readers hand out the held object; writers keep the object given (null allowed) and, on a
  /// live location, post ZMLocationMovedNotification after storing it. Given the very object
  /// the field holds, a writer does nothing. A writer that is to post, on an object that no
  /// std::shared_ptr owns, throws std::logic_error and changes nothing.
  ///@{

  /// The position; null when the location has none.
  std::shared_ptr<ZMCoordinate> coordinate() const override { return location_; }
  /// On a live location without a coordinate, giving one first posts
  /// ZMLocationEstablishedNotification (the coordinate still reads null), then stores it, then
  /// posts ZMLocationMovedNotification.
  void setCoordinate(std::shared_ptr<ZMCoordinate> coordinate) override;

  /// The name; null when it has none.
  Text locationName() const override { return name_; }
  /// Keeps name (null too) and posts as above.
  virtual void setLocationName(Text name);

  /// The URL, held as text and never checked; null when it has none.
  Text locationURL() const override { return url_; }
  /// Keeps url (null too) and posts as above.
  virtual void setLocationURL(Text url);

  /// The icon; null when it has none.
  std::shared_ptr<Image> locationIcon() const override { return icon_; }
  /// Keeps icon (null too) and posts as above.
  virtual void setLocationIcon(std::shared_ptr<Image> icon);

  /// The type, free text of the caller's choosing; null when it has none.
  Text locationType() const override { return type_; }
  /// Keeps type (null too) and posts as above.
  virtual void setLocationType(Text type);
  ///@}

  /// \name Text and copy
  ///@{

  /// The location's text: its coordinate's text, read through coordinate(); null without a
  /// coordinate. A derived class that shows itself otherwise overrides this.
  virtual Text descriptionText() const;
  /// descriptionText(), with "(null)" (what "%@" shows for absent text) when it is null.
  std::string description() const final;

  /// A new location of class ZMLocation itself, whatever the receiver's class, made by
  /// initCopy() from this one: it shares the five objects, posts nothing while it is made, and
  /// posts with itself as object when it is changed later.
  std::shared_ptr<ZMLocation> copy() const override;
  ///@}

 private:
  /// Whether changes are announced: false while initialising and tearing down.
  bool send_notes_ = false;
  std::shared_ptr<ZMCoordinate> location_;
  Text name_;
  Text url_;
  Text type_;
  std::shared_ptr<Image> icon_;

  void post(const Text& name);
  /// Throws std::logic_error unless a std::shared_ptr owns this object.
  void requireShared(const char* operation) const;
};
