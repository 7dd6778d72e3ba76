# The exception classes as real Python classes, so they behave exactly as script
# authors expect (inheritance, pickling, `except` by either name of an aliased class).
# Run by src/python/bind_errors.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

class ZorvError(Exception):
    ExceptionShortDescription = "Zorv error"

    def __init__(self, message="", *args):
        super().__init__(message, *args)
        self.message = message if isinstance(message, str) else str(message)

    def __str__(self):
        if self.message:
            return f"{self.ExceptionShortDescription}: {self.message}"
        return self.ExceptionShortDescription

    def __repr__(self):
        if self.message:
            return f'<{self.__class__.__name__}("{self.message}")>'
        return f"<{self.__class__.__name__}>"

    def __reduce__(self):
        return (self.__class__, self.args)


class ZorvBackupFileError(ZorvError):
    ExceptionShortDescription = "Zorv backup file error"


class ZorvBackupFileNotFound(ZorvBackupFileError):
    ExceptionShortDescription = "Zorv backup file not found"


class ZorvBackupBackendNotFound(ZorvBackupFileError):
    ExceptionShortDescription = "Zorv backend not found in backup"


class ZorvServiceError(ZorvError):
    ExceptionShortDescription = "Zorv service error"

    def __init__(self, message="", status_code=None, content=None):
        super().__init__(message, status_code, content)
        self.status_code = status_code
        self.content = content


class ZorvServiceConnectionRefusedError(ZorvServiceError):
    ExceptionShortDescription = "Zorv service connection refused error"


class ZorvServiceAuthenticationError(ZorvServiceError):
    ExceptionShortDescription = "Zorv service authentication error"


class ZorvServiceClientCertificateError(ZorvServiceAuthenticationError):
    ExceptionShortDescription = "Zorv service client certificate error"


class ZorvServicePermissionError(ZorvServiceError):
    ExceptionShortDescription = "Zorv service permission error"


class ZorvServiceConnectionError(ZorvServiceError):
    ExceptionShortDescription = "Zorv service connection error"


class ZorvServiceVerificationError(ZorvServiceConnectionError):
    ExceptionShortDescription = "Zorv service verification error"


class ZorvServiceTimeoutError(ZorvServiceConnectionError):
    ExceptionShortDescription = "Zorv service timeout error"


class ZorvServiceUnavailableError(ZorvServiceConnectionError):
    ExceptionShortDescription = "Zorv service unavailable error"

    def __init__(self, message="", status_code=None, content=None, until=None):
        ZorvError.__init__(self, message, status_code, content, until)
        self.status_code = status_code
        self.content = content
        self.until = until


BackendAuthenticationError = ZorvServiceAuthenticationError
BackendPermissionDeniedError = ZorvServicePermissionError


class ZorvBadRpcError(ZorvError):
    ExceptionShortDescription = "Zorv bad rpc error"


class ZorvRpcError(ZorvError):
    ExceptionShortDescription = "Zorv rpc error"

    def __init__(self, message="", response=None):
        super().__init__(message, response)
        self.response = response


class ZorvProductOrderingError(ZorvError):
    ExceptionShortDescription = "A condition for ordering cannot be fulfilled"

    def __init__(self, message="", problematicRequirements=None):
        super().__init__(message, problematicRequirements)
        self.problematicRequirements = list(problematicRequirements or [])

    def __str__(self):
        if self.message and self.problematicRequirements:
            return f"{self.ExceptionShortDescription}: {self.message} ({self.problematicRequirements!r})"
        return super().__str__()

    def __repr__(self):
        if self.message and self.problematicRequirements:
            return f'<{self.__class__.__name__}("{self.message}", {self.problematicRequirements!r})>'
        return super().__repr__()


class BackendError(ZorvError):
    ExceptionShortDescription = "Backend error"


class BackendIOError(ZorvError):
    ExceptionShortDescription = "Backend I/O error"


class BackendUnableToConnectError(BackendIOError):
    ExceptionShortDescription = "Backend I/O error"


class BackendConfigurationError(ZorvError):
    ExceptionShortDescription = "Backend configuration error"


class BackendReferentialIntegrityError(ZorvError):
    ExceptionShortDescription = "Backend referential integrity error"


class BackendBadValueError(ZorvError):
    ExceptionShortDescription = "Backend bad value error"


class BackendMissingDataError(ZorvError):
    ExceptionShortDescription = "Backend missing data error"


class BackendTemporaryError(ZorvError):
    ExceptionShortDescription = "Backend temporary error"


class BackendUnaccomplishableError(ZorvError):
    ExceptionShortDescription = "Backend unaccomplishable error"


class LicenseConfigurationError(ZorvError):
    ExceptionShortDescription = "License configuration error"


class LicenseMissingError(ZorvError):
    ExceptionShortDescription = "License missing error"


class RepositoryError(ZorvError):
    ExceptionShortDescription = "Repository error"


class CanceledException(Exception):
    ExceptionShortDescription = "CanceledException"

    def __init__(self, message="", *args):
        super().__init__(message, *args)
        self.message = message if isinstance(message, str) else str(message)

    def __str__(self):
        return self.message


class CommandNotFoundException(RuntimeError):
    def __init__(self, message="", *args):
        super().__init__(message, *args)
        self.message = message if isinstance(message, str) else str(message)

    def __str__(self):
        return self.message
