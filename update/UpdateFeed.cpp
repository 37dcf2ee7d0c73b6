/*
 * Keeps the one feed that update checks use: the first read builds it unless SetUpdateFeed has
 * already stored one, and an empty list_base makes checking unavailable.
 */
#include "update/SoftwareUpdate.h"

#include <QUrl>

namespace {

std::optional<UpdateFeed>& ChosenFeed() {
  static std::optional<UpdateFeed> feed;
  return feed;
}

}  // namespace

const UpdateFeed& CurrentUpdateFeed() {
  if (!ChosenFeed()) ChosenFeed() = BuildUpdateFeed();
  return *ChosenFeed();
}

void SetUpdateFeed(const UpdateFeed& feed) { ChosenFeed() = feed; }

bool UpdateCheckAvailable() { return !CurrentUpdateFeed().list_base.empty(); }

std::string UpdateFeedHost(const UpdateFeed& feed) {
  return QUrl(QString::fromStdString(feed.list_base)).host().toStdString();
}
