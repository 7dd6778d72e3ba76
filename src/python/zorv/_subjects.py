# The observer interfaces of the message and progress subjects.
# Run by src/python/bind_subjects.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

class MessageObserver:
    def __init__(self):
        pass

    def messageChanged(self, subject, message):
        pass


class ChoiceObserver(MessageObserver):
    def selectedIndexesChanged(self, subject, selectedIndexes):
        pass

    def choicesChanged(self, subject, choices):
        pass


class ProgressObserver(MessageObserver):
    def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
        pass

    def endChanged(self, subject, end):
        pass


class SubjectsObserver(ChoiceObserver, ProgressObserver):
    def __init__(self):
        MessageObserver.__init__(self)
        self._subjects = []

    def _subject_list(self):
        # Derived classes may skip this constructor.
        try:
            return self._subjects
        except AttributeError:
            self._subjects = []
            return self._subjects

    def setSubjects(self, subjects):
        for subject in self._subject_list():
            subject.detachObserver(self)
        self._subjects = subjects
        for subject in self._subjects:
            subject.attachObserver(self)
        self.subjectsChanged(self._subjects)

    def addSubject(self, subject):
        subjects = self._subject_list()
        if not any(s is subject for s in subjects):
            subjects.append(subject)
            subject.attachObserver(self)
        self.subjectsChanged(subjects)

    def removeSubject(self, subject):
        subjects = self._subject_list()
        for index, s in enumerate(subjects):
            if s is subject:
                subject.detachObserver(self)
                del subjects[index]
                break
        self.subjectsChanged(subjects)

    def getSubjects(self):
        return self._subject_list()

    def subjectsChanged(self, subjects):
        pass
