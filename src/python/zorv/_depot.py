# The repository hook interface (zorv.RepositoryHook).
# Run by src/python/bind_depot.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

class RepositoryHook:
    def __init__(self):
        pass

    def pre_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        return (source, destination, overallProgressSubject, currentProgressSubject)

    def post_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        return None

    def error_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject, exception):
        pass
