// The built-in maker CA certificate (its private key was discarded when it was made).
#include "service/client/service_client.h"

namespace zorv::service {

const char* const QEL_ZORV_CA =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDVTCCAj2gAwIBAgIUKdF7yw6QA8uVuVVdXd7AfrmTAKgwDQYJKoZIhvcNAQEL\n"
    "BQAwMTELMAkGA1UEBhMCREUxDDAKBgNVBAoMA3FlbDEUMBIGA1UEAwwLcWVsIHpv\n"
    "cnYgQ0EwIBcNMjYxMjE3MTkxNDU4WhgPMjEyNjExMjMxOTE0NThaMDExCzAJBgNV\n"
    "BAYTAkRFMQwwCgYDVQQKDANxZWwxFDASBgNVBAMMC3FlbCB6b3J2IENBMIIBIjAN\n"
    "BgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA6ZgK4/DcWPLT0nPo3OqPgoc+HKjt\n"
    "fmqhgwXqdWm3lH5648oc8DGXFH+oM124aZ59PY7H0pllBAgMpynZo+pzJJkCDim1\n"
    "ZD1RG3NTIINz3k+MDC5zpNMKBtDdjoUjpzR/0tA4aVF2SUnFcb8tDMpjGWdH9Q+q\n"
    "7Iy79093ZzEsV40OQVC47IfluPrE2MWYQSzDhlf7sutf8/zjtGxxnSUEcPsWV5de\n"
    "z83nu5uTXp6oZMeXYWubZRsabmkJ8GtNda982zgY9gTgCt4gJ149rTt1bL5ReYMX\n"
    "I5dR5vj13cYY3V1QyOe6E36wzx+C26v76j0ofk6vWfFo0Rb3OyH31j25HQIDAQAB\n"
    "o2MwYTAdBgNVHQ4EFgQUebuVEEf94unwJMHGfgFhPRRr2QwwHwYDVR0jBBgwFoAU\n"
    "ebuVEEf94unwJMHGfgFhPRRr2QwwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8E\n"
    "BAMCAQYwDQYJKoZIhvcNAQELBQADggEBAHSHAz/1J/iTtRzJFTD0knkosaV4hEdc\n"
    "8T+X9N3wLMR2dwpgIUndTINJT/O4vhbxaW3vBApR3t+g6ZC7ZlR7NoOV8p8K0PAI\n"
    "gJr+JKeJgmZdbVutS1tS0Wskkl/N0HQU4UkjJCB3QnqZ+iDxnDiEQjtWQjxUe2N0\n"
    "y2q648Q+4yFStyMQGVHdclYpeW9GHbsdstmKpRlkWi79bfwRQmfDJ1Z4WOfVR/uX\n"
    "OGXs7VTqrzAibRbEOXcEnuKk6kiJ4J+6kOPrNnOzf0F2b8zLDWOAGuHUj7bU3HU6\n"
    "72pRqsvu9SjZFAyYS5lZVXiT+j7B4t/i0edzeg+gwo51NxhR2nOisGk=\n"
    "-----END CERTIFICATE-----\n";

}  // namespace zorv::service
