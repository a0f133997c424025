/*
 * Setters of the host record; each stores its argument as given, with no check or conversion.
 */
#include "Anchor.h"

void Anchor::setAnchorId(const QString& anchorId) {
    _anchorId = anchorId;
}

void Anchor::setAnchorPwd(const QString& anchorPwd) {
    _anchorPwd = anchorPwd;
}

void Anchor::setPushUrl(const QString& pushUrl) {
    _pushUrl = pushUrl;
}

void Anchor::setSocketServer(const QString& socketServer) {
    _socketServer = socketServer;
}

void Anchor::setUser_id(const QString& user_id) {
    _user_id = user_id;
}

void Anchor::setRoom_id(const QString& room_id) {
    _room_id = room_id;
}
