class RepositoryHook:
    def __init__(self):
        pass

    def pre_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        return (source, destination, overallProgressSubject, currentProgressSubject)

    def post_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        return None

    def error_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject, exception):
        pass
