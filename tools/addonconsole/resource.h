// Identifiers of the manager's resources.
#pragma once

#define IDI_COMMON_MODE 101
#define IDI_EXTENDED_MODE 102

// The mail dialog; its controls follow from 201, each group just before what it holds and each
// label just before its field.
#define IDD_SEND_MAIL 200
#define IDC_SMTP_GROUP 201
#define IDC_HOST_LABEL 202
#define IDC_HOST 203
#define IDC_PORT_LABEL 204
#define IDC_PORT 205
#define IDC_USER_LABEL 206
#define IDC_USER 207
#define IDC_PASSWORD_LABEL 208
#define IDC_PASSWORD 209
#define IDC_SUBJECT_GROUP 210
#define IDC_SUBJECT 211
#define IDC_BODY_GROUP 212
#define IDC_BODY 213
#define IDC_LOGS_GROUP 214
#define IDC_LOGS 215
