"""The library's statuses as exceptions."""

from . import _tavenh

OK = 0
ERR_CANCELLED = -1000
ERR_NO_MEMORY = -999
ERR_ROW_ACCESS = -998
ERR_TOO_SMALL = -993
ERR_BAD_IMAGE = -989
ERR_BAD_TYPE = -987
ERR_BAD_PARAM = -985
ERR_BUSY = -970


class Error(Exception):
    """A call of the library failed.

    ``status`` is the library's status code (negative), ``name`` its name as in the C header
    (``"TAV_ERR_TOO_SMALL"``) and ``text`` what it means, or what exactly was wrong.
    """

    def __init__(self, status, text=None):
        self.status = status
        self.name = _tavenh.status_name(status)
        self.text = text if text is not None else _tavenh.status_text(status)
        super().__init__(f"{self.text} ({self.name})")


class Cancelled(Error):
    """The progress callable asked the call to stop.

    ``image`` is the index of the image of a stack the call was working on when it stopped (the
    images before it were done, those after it not begun), None for a call on one image.
    """

    image = None


class BadParameter(Error, ValueError):
    """A parameter is outside its range, or names nothing the operation knows."""

    def __init__(self, text=None):
        super().__init__(ERR_BAD_PARAM, text)


class BadType(Error, TypeError):
    """The operation does not take images of this kind, or two images' kinds differ."""

    def __init__(self, text=None):
        super().__init__(ERR_BAD_TYPE, text)


class TooSmall(Error, ValueError):
    """The region, widened by one pixel, is narrower or lower than 3 pixels."""

    def __init__(self, text=None):
        super().__init__(ERR_TOO_SMALL, text)


_BY_STATUS = {
    ERR_BAD_PARAM: BadParameter,
    ERR_BAD_TYPE: BadType,
    ERR_TOO_SMALL: TooSmall,
}


def check(status):
    """Raises the exception of a status that is not success."""
    if status == OK:
        return
    if status == ERR_CANCELLED:
        raise Cancelled(status)
    kind = _BY_STATUS.get(status)
    raise kind() if kind else Error(status)
