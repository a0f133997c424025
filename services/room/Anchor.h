// The record of a live host: credentials and the endpoints of the host's
// room. A plain value; any thread, one at a time.
#pragma once

#include <QString>

class Anchor {
  public:
    // The host's identifier.
    const QString& anchorId() const { return _anchorId; }
    void setAnchorId(const QString& anchorId);
    // The host's password.
    const QString& anchorPwd() const { return _anchorPwd; }
    void setAnchorPwd(const QString& anchorPwd);
    // The URL to publish the stream to.
    const QString& pushUrl() const { return _pushUrl; }
    void setPushUrl(const QString& pushUrl);
    // The WebSocket server URL of the room.
    const QString& socketServer() const { return _socketServer; }
    void setSocketServer(const QString& socketServer);
    // The user's identifier.
    const QString& user_id() const { return _user_id; }
    void setUser_id(const QString& user_id);
    // The room's identifier.
    const QString& room_id() const { return _room_id; }
    void setRoom_id(const QString& room_id);

  private:
    QString _anchorId;
    QString _anchorPwd;
    QString _pushUrl;
    QString _socketServer;
    QString _user_id;
    QString _room_id;
};
