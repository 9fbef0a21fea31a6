"""Small pieces every module uses: the API error, timestamps, id checks."""

import re
import time

_ID = re.compile(r"[A-Za-z0-9_-]{1,64}")


class ApiError(Exception):
    """An answer with the service's error body {"error": {code, message, details}}."""

    def __init__(self, status: int, code: str, message: str, details=None) -> None:
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message
        self.details = details

    def body(self) -> dict:
        return {"error": {"code": self.code, "message": self.message, "details": self.details}}


def iso(t: float) -> str:
    """UTC with milliseconds and a fixed width, so text order is time order."""
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{int(t * 1000) % 1000:03d}Z"


def check_id(value: str, what: str) -> str:
    """Refuse anything that could name a path before it is looked up."""
    if not _ID.fullmatch(value or ""):
        raise ApiError(400, "bad_id", f"{what} id must be 1 to 64 of A-Z a-z 0-9 _ -", {"id": value})
    return value
