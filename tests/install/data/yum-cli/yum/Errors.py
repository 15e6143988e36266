class YumBaseError(Exception):
    pass


class RepoError(YumBaseError):
    pass
